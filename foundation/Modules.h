// The program's modules: libraries of its own that it loads the first time
// something needs them, so that a start does not load the large libraries
// behind them (the web engine behind the services' pages and the release
// notes, the multimedia library behind the sounds). A module is
// "tessalypad-<name>.so" in the module folder (platform::programModuleFolder).
//
// GUI thread only. A module stays loaded until the process ends.
#pragma once

#include <QtGlobal>

#include <string>

// The function symbol of module name ("web", "sound"), loading the module at
// the first ask; null when the module cannot be loaded or lacks the symbol
// (said once in the log for each module and symbol).
QFunctionPointer KTXModuleFunction(const char* name, const char* symbol);

// Whether module name is loaded in this process (by KTXModuleFunction).
bool KTXModuleLoaded(const char* name);
