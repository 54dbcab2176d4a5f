// Text helpers of the platform library: prefix and suffix tests, joining and
// splitting, and bounded copies into C buffers. Texts are UTF-8 byte strings;
// every comparison is byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// True when the prefix is not empty, not longer than the text and equal to
// the text's first bytes.
bool OrvString_StartsWith(const std::string& text, const std::string& prefix);

// The same test at the end of the text.
bool OrvString_EndsWith(const std::string& text, const std::string& suffix);

// Joins the texts with the separator. The separator is written before a
// text only when something has been written already, so empty texts at the
// front leave no separator behind ("", "", "c" -> "c") while later ones do
// ("a", "", "c" -> "a,,c").
std::string OrvString_Join(const std::vector<std::string>& list, const std::string& separator);

// Splits the text at every occurrence of the whole separator. The empty text
// gives one empty field, neighbouring separators give empty fields and a
// trailing separator an empty last field. An empty separator does not split:
// the result is the whole text as its one field.
std::vector<std::string> OrvString_Split(const std::string& text, const std::string& separator);

// A newly allocated, terminated copy of at most maxLength bytes of the text;
// null for a null text or when memory runs out. Release it with free().
char* OrvString_Duplicate(const char* text, size_t maxLength);

// Appends the text behind the terminated content of the buffer, cutting what
// does not fit. Never writes past bufferSize bytes, and the buffer is always
// terminated afterwards when bufferSize is at least 1 (a buffer without a
// terminator within bufferSize is cut at its last byte). A null buffer or
// text does nothing.
void OrvString_SafeConcat(char* buffer, size_t bufferSize, const char* text);

// Whether JSON text nests arrays and objects deeper than limit levels,
// counting the brackets outside strings (an escaped quote does not end a
// string). Made for a check before parsing: text that is not JSON is counted
// all the same and left for the parser to refuse.
bool OrvString_JsonNestsDeeperThan(const char* text, size_t length, int limit);
