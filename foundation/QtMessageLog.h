// Qt's own messages (its warnings and those of its plugins: the sound
// system's, the folder look-ups') in the program's log instead of on
// standard error past it.
#pragma once

#include <QByteArray>
#include <QString>

// Installs the message handler that writes every Qt message as a line of the
// log (foundation/DebugLog.h) at its level (debug and info as they are, a
// warning as a warning, critical and fatal messages as errors): tag "Qt", the
// message's category as sub-tag (none for Qt's default category), the
// message on one line with its control characters escaped (a line feed or a
// carriage return as \x0a, \x0d; a backslash doubled). A fatal message
// still ends the process after its line, as Qt has it. Installed once, early
// in the start-up, before the application object exists.
void routeQtMessagesToLog();

// Outside text as the log carries it (Qt's messages, the sound system's):
// a backslash doubled, every control character (a line feed or carriage
// return among them, which would forge a line of its own on a terminal or
// in the file) as \xNN, the rest as UTF-8; blanks and line ends around it
// dropped.
QByteArray logSafeText(const QString& text);
