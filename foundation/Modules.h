// The program's modules: libraries of its own that it loads the first time
// something needs them, so that a start does not load the large libraries
// behind them (the web engine behind the services' pages and the release
// notes, the multimedia library behind the sounds). A module is
// "tessalypad-<name>.so" in the module folder (platform::programModuleFolder).
//
// A module is loaded only when it can be trusted and fits: its folder and
// the file are changeable by root and the user alone
// (platform::trustedFolder), the file is a whole ELF library (one cut short
// by an interrupted install would crash the loader), and the module is of
// this very build: the loader calls its identity function (below) before
// any other, and a module of another build (a package upgraded while the
// program runs) is never called. Each module is loaded from the one open
// file that was checked, so that a file renamed over it meanwhile is not
// the one loaded.
//
// GUI thread only. A module stays loaded until the process ends.
#pragma once

#include <QtGlobal>

#include <string>

// The function symbol of module name ("web", "sound"), loading the module at
// the first ask; null when the module cannot be loaded, is of another build
// or lacks the symbol (said once in the log for each module and symbol).
QFunctionPointer KTXModuleFunction(const char* name, const char* symbol);

// Whether module name is loaded in this process (by KTXModuleFunction) and
// may be called.
bool KTXModuleLoaded(const char* name);

// Why module name gives no functions, for its caller's log: "the program
// was updated while it ran and wants a restart" for a module of another
// build, else "the <name> module is not available".
std::string KTXModuleProblem(const char* name);

// The identity of this build (its version, the interface headers it was
// built with and an id of the build folder), which the program and each
// module compile in from one generated source. Each module exports it as
// the function named below, the first function of a module the loader
// calls.
const char* KTXBuildIdentity();
using KTXModuleIdentityFunction = const char* (*)();
constexpr const char* kKTXModuleIdentitySymbol = "tessalypad_module_identity";
