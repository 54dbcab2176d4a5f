// Text handed to the scripts of the hidden socket pages: a value from a
// server reply or a setting only ever reaches a script as a string literal.
#pragma once

#include <QString>

// The JavaScript string literal of a text, quotes included ("a\"b" for a"b);
// line and paragraph separators escaped as well.
QString KTXScriptStringLiteral(const QString& text);
