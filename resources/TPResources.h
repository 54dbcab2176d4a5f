// The resources compiled into the program: the interface images under
// ":/images/" (each with its "@2x" variant) and the built-in keypad firmware
// images ":/63TQB5507.bin" and ":/63TQM5507.bin".
#pragma once

// Registers the compiled-in resources. The resources live in a static
// library, whose registration the linker would otherwise leave out; every
// user calls this before the first resource path is opened. Later calls
// change nothing; safe on any thread.
void TPResources_Init();
