// Conversion of texts between character sets, by name.
//
// Supported names (exact, case-sensitive): "ISO-8859-1", "ISO-8859-2",
// "ISO-8859-3", "ISO-8859-4", "ISO-8859-5", "ISO-8859-6", "ISO-8859-7",
// "ISO-8859-8", "ISO-8859-9", "ISO-8859-13", "ISO-8859-15", "CP1252",
// "EUC-CN", "BIG5-HKSCS" (converted as code page 950, the common Big5 set),
// "UTF-8", "UCS-2LE" and "UTF-16LE", "UCS-2BE" and "UTF-16BE". Any other name
// is taken as UTF-8.
#pragma once

#include <cstddef>
#include <string>

enum
{
    kOrvCodePageUtf16LE = 1200,
    kOrvCodePageUtf16BE = 1201,
    kOrvCodePageUtf8 = 65001,
};

// The code page number that stands for a charset name; 65001 (UTF-8) for a
// null or unknown name.
int OrvCharset_CodePage(const char* name);

// Converts sourceLength bytes from the source charset into the target buffer
// of targetSize bytes, terminated (by a 16-bit zero for a UTF-16LE target).
// The text ends at its first NUL character. Bytes that are not valid in the
// source charset become U+FFFD; characters the target charset lacks become
// "?" (U+FFFD in UTF-8). Returns false for a null argument, an empty source,
// a UTF-16BE/UCS-2BE target (only ever a source charset here) or a target
// buffer too small for the whole text; in the last case the buffer holds the
// text cut at a character boundary, terminated. Never writes past targetSize.
bool OrvCharset_Convert(const char* source, size_t sourceLength, const char* sourceCharset, char* target,
                        size_t targetSize, const char* targetCharset);

// Converts as OrvCharset_Convert does, through a work buffer of
// 4 * sourceLength + 4 bytes, and stores the result up to its terminator in
// out (the empty text on failure). Returns the success.
bool OrvCharset_ConvertToString(const char* source, size_t sourceLength, const char* sourceCharset, std::string& out,
                                const char* targetCharset);
