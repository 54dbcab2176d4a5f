// Conversions between UTF-8 and UTF-16 text. A text that is not valid in its
// encoding (a broken UTF-8 sequence, an overlong form, an encoded surrogate,
// a lone UTF-16 surrogate) is refused with std::range_error; it is never
// repaired or reported as a result.
#pragma once

#include <string>

std::u16string OrvUtf16_FromUtf8(const std::string& text);
std::string OrvUtf16_ToUtf8(const std::u16string& text);
