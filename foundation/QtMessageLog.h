// Qt's own messages (its warnings and those of its plugins: the sound
// system's, the folder look-ups') in the program's log instead of on
// standard error past it.
#pragma once

// Installs the message handler that writes every Qt message as a line of the
// log (foundation/DebugLog.h) at its level (debug and info as they are, a
// warning as a warning, critical and fatal messages as errors): tag "Qt", the
// message's category as sub-tag (none for Qt's default category), the
// message on one line with its control characters escaped (a line feed or a
// carriage return as \x0a, \x0d; a backslash doubled). A fatal message
// still ends the process after its line, as Qt has it. Installed once, early
// in the start-up, before the application object exists.
void routeQtMessagesToLog();
