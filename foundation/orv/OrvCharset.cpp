/*
 * Converts text between charsets in two steps, with UTF-16 units in native byte order as the
 * common form. The source is decoded into units, cut at its first NUL and then encoded for the
 * target, so invalid input is replaced on the way in and characters the target lacks on the way
 * out. UTF-16 sources and targets are unpacked and packed by hand, and the other charsets go
 * through iconv. The string variant runs the same conversion through a work buffer and copies the
 * result up to its terminator.
 */
#include "foundation/orv/OrvCharset.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <limits>
#include <vector>

namespace {

struct CharsetName
{
    const char* name;
    int codePage;
};

// Two names may share a number: UCS-2LE and UTF-16LE both give 1200 and so convert alike. A new
// number also needs a case in IconvName, whose default would treat its text as UTF-8.
const CharsetName kCharsetNames[] = {
    {"ISO-8859-1", 28591}, {"ISO-8859-2", 28592}, {"ISO-8859-3", 28593},  {"ISO-8859-4", 28594},  {"ISO-8859-5", 28595},
    {"ISO-8859-7", 28597}, {"ISO-8859-9", 28599}, {"ISO-8859-13", 28603}, {"ISO-8859-15", 28605}, {"CP1252", 1252},
    {"ISO-8859-6", 28596}, {"ISO-8859-8", 38598}, {"EUC-CN", 51936},      {"BIG5-HKSCS", 950},    {"UTF-8", 65001},
    {"UCS-2LE", 1200},     {"UCS-2BE", 1201},     {"UTF-16LE", 1200},     {"UTF-16BE", 1201},
};

// The iconv name of a code page other than the two UTF-16 ones.
const char* IconvName(int codePage)
{
    // 1200 and 1201 do not arrive here, since DecodeToUtf16 and OrvCharset_Convert deal with them
    // before a converter is opened.
    switch (codePage) {
    case 28591:
        return "ISO-8859-1";
    case 28592:
        return "ISO-8859-2";
    case 28593:
        return "ISO-8859-3";
    case 28594:
        return "ISO-8859-4";
    case 28595:
        return "ISO-8859-5";
    case 28596:
        return "ISO-8859-6";
    case 28597:
        return "ISO-8859-7";
    case 38598: // Hebrew in logical order, which is iconv's only order
        return "ISO-8859-8";
    case 28599:
        return "ISO-8859-9";
    case 28603:
        return "ISO-8859-13";
    case 28605:
        return "ISO-8859-15";
    case 1252:
        return "CP1252";
    case 51936:
        return "EUC-CN";
    case 950:
        return "CP950";
    default:
        return "UTF-8";
    }
}

// The byte order is part of the name because glibc starts plain "UTF-16" output with a byte order
// mark, which would end up as a unit of the text.
const char* NativeUtf16Name()
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return "UTF-16LE";
#else
    return "UTF-16BE";
#endif
}

bool IsHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Owns one iconv descriptor. Copying is off because two owners would close it twice. iconv_open
// marks failure with -1, not null, so callers test IsOpen before they convert.
class IconvHandle
{
public:
    IconvHandle(const char* to, const char* from) : mHandle(iconv_open(to, from)) {}
    ~IconvHandle()
    {
        if (IsOpen())
            iconv_close(mHandle);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    bool IsOpen() const { return mHandle != reinterpret_cast<iconv_t>(-1); }
    // Moves the pointers and lowers the counts past what was converted, also when iconv stops
    // early, so the caller can go on from there.
    size_t Convert(char** in, size_t* inLeft, char** out, size_t* outLeft)
    {
        return iconv(mHandle, in, inLeft, out, outLeft);
    }
    void Reset() { iconv(mHandle, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t mHandle;
};

// Decodes the source into UTF-16 units. Bytes the charset does not define
// become U+FFFD. False only when the charset cannot be opened.
bool DecodeToUtf16(const char* source, size_t length, int codePage, std::u16string& units)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(source);
    if (codePage == kOrvCodePageUtf16LE || codePage == kOrvCodePageUtf16BE) {
        // An odd last byte is half a unit and is dropped.
        const bool bigEndian = codePage == kOrvCodePageUtf16BE;
        for (size_t i = 0; i + 1 < length; i += 2)
            units.push_back(bigEndian ? char16_t(bytes[i] << 8 | bytes[i + 1])
                                      : char16_t(bytes[i] | bytes[i + 1] << 8));
        return true;
    }

    IconvHandle converter(NativeUtf16Name(), IconvName(codePage));
    if (!converter.IsOpen())
        return false;
    char* in = const_cast<char*>(source);
    size_t inLeft = length;
    // Each pass yields at most 256 units. A full chunk ends with E2BIG, which here only asks for
    // another pass: 300 ASCII bytes give 256 units, then 44.
    while (inLeft > 0) {
        char16_t chunk[256];
        char* out = reinterpret_cast<char*>(chunk);
        size_t outLeft = sizeof chunk;
        const size_t result = converter.Convert(&in, &inLeft, &out, &outLeft);
        units.append(chunk, (sizeof chunk - outLeft) / sizeof(char16_t));
        if (result != static_cast<size_t>(-1) || errno == E2BIG)
            continue;
        if (errno != EILSEQ && errno != EINVAL)
            return false;
        // An invalid or incomplete sequence: replace its first byte.
        units.push_back(0xFFFD);
        // Skipping a single byte keeps whatever valid text follows a broken lead byte. The cut
        // UTF-8 sequence E2 82 therefore gives two U+FFFD, one for each byte.
        ++in;
        --inLeft;
        converter.Reset();
    }
    return true;
}

// Writes the UTF-16 text as UTF-16LE with a 16-bit terminator. A text that
// does not fit is cut before a whole character, terminated, and gives false.
bool EncodeUtf16LE(const std::u16string& units, char* target, size_t targetSize)
{
    // OrvCharset_Convert rules out size 0, so exactly one byte is left here, too little for the
    // 16-bit terminator.
    if (targetSize < 2) {
        target[0] = '\0';
        return false;
    }
    // Units that fit beside the terminator: 10 bytes hold 4, and the last byte of an odd size
    // stays unused.
    const size_t room = targetSize / 2 - 1;
    size_t count = units.size();
    bool fits = true;
    if (count > room) {
        fits = false;
        count = room;
        // The cut must not split a surrogate pair: with room for 4 and a high surrogate as the
        // fourth unit, only 3 are written.
        if (count > 0 && IsHighSurrogate(units[count - 1]))
            --count;
    }
    for (size_t i = 0; i < count; ++i) {
        target[2 * i] = char(units[i] & 0xFF);
        target[2 * i + 1] = char(units[i] >> 8);
    }
    target[2 * count] = '\0';
    target[2 * count + 1] = '\0';
    return fits;
}

// Encodes the UTF-16 text into the target charset, terminated. Characters
// the charset lacks, and lone surrogates, become the replacement character.
// A text that does not fit is cut at a character boundary, terminated, and
// gives false.
bool EncodeFromUtf16(const std::u16string& units, int codePage, char* target, size_t targetSize)
{
    target[0] = '\0';
    IconvHandle converter(IconvName(codePage), NativeUtf16Name());
    if (!converter.IsOpen())
        return false;
    const bool utf8 = codePage == kOrvCodePageUtf8;
    const char* replacement = utf8 ? "\xEF\xBF\xBD" : "?";
    const size_t replacementLength = strlen(replacement);

    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(units.data()));
    size_t inLeft = units.size() * sizeof(char16_t);
    char* out = target;
    size_t outLeft = targetSize - 1; // the terminator's byte stays free
    while (inLeft > 0) {
        if (converter.Convert(&in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1))
            continue;
        // iconv stops before a character that does not fit, so out stands at a character boundary
        // and the reserved byte takes the terminator.
        if (errno != EILSEQ && errno != EINVAL) {
            *out = '\0';
            return false; // E2BIG: the target is too small
        }
        // The replacement goes in whole or not at all: it needs 3 free bytes in UTF-8 and 1
        // elsewhere.
        if (outLeft < replacementLength) {
            *out = '\0';
            return false;
        }
        memcpy(out, replacement, replacementLength);
        out += replacementLength;
        outLeft -= replacementLength;
        const auto* unit = reinterpret_cast<const char16_t*>(in);
        // A valid pair is skipped as one character, so U+1F600 becomes one "?" in ISO-8859-1, not
        // two. A lone surrogate is skipped by itself.
        size_t skip = sizeof(char16_t);
        if (inLeft >= 2 * sizeof(char16_t) && IsHighSurrogate(unit[0]) && IsLowSurrogate(unit[1]))
            skip *= 2;
        in += skip;
        inLeft -= skip;
        converter.Reset();
    }
    *out = '\0';
    return true;
}

} // namespace

int OrvCharset_CodePage(const char* name)
{
    if (name) {
        for (const CharsetName& entry : kCharsetNames) {
            if (strcmp(entry.name, name) == 0)
                return entry.codePage;
        }
    }
    return kOrvCodePageUtf8;
}

bool OrvCharset_Convert(const char* source, size_t sourceLength, const char* sourceCharset, char* target,
                        size_t targetSize, const char* targetCharset)
{
    if (!source || !sourceCharset || !target || !targetCharset || targetSize == 0)
        return false;
    // A failure after this point leaves a terminated text, while the argument check above leaves
    // the target untouched.
    target[0] = '\0';

    std::u16string units;
    // No units come from an empty source or from a single byte of UTF-16. This test precedes the
    // cut at NUL, so a source that begins with a NUL succeeds with an empty text.
    if (!DecodeToUtf16(source, sourceLength, OrvCharset_CodePage(sourceCharset), units) || units.empty())
        return false;
    const size_t terminator = units.find(char16_t(0));
    if (terminator != std::u16string::npos)
        units.resize(terminator);

    // Equal source and target charsets get no shortcut: UTF-8 to UTF-8 still replaces invalid
    // bytes and stops at the NUL.
    const int targetCodePage = OrvCharset_CodePage(targetCharset);
    if (targetCodePage == kOrvCodePageUtf16LE)
        return EncodeUtf16LE(units, target, targetSize);
    if (targetCodePage == kOrvCodePageUtf16BE)
        return false;
    return EncodeFromUtf16(units, targetCodePage, target, targetSize);
}

// The source must not point into out, which is cleared before the source is read.
bool OrvCharset_ConvertToString(const char* source, size_t sourceLength, const char* sourceCharset, std::string& out,
                                const char* targetCharset)
{
    out.clear();
    // Keeps 4 * sourceLength + 4 below from wrapping around.
    if (sourceLength > (std::numeric_limits<size_t>::max() - 4) / 4)
        return false;
    // The worst growth is one invalid byte becoming the 3 bytes of U+FFFD in UTF-8: 3 such bytes
    // need 9 and a terminator, and the buffer has 16.
    std::vector<char> work(4 * sourceLength + 4);
    if (!OrvCharset_Convert(source, sourceLength, sourceCharset, work.data(), work.size(), targetCharset))
        return false;
    if (OrvCharset_CodePage(targetCharset) == kOrvCodePageUtf16LE) {
        size_t length = 0;
        // Looks at whole units, because "A" is 41 00 and a search for one zero byte would end
        // inside it. The terminator written by a successful conversion ends the loop.
        while (work[length] != '\0' || work[length + 1] != '\0')
            length += 2;
        out.assign(work.data(), length);
    } else {
        out.assign(work.data());
    }
    return true;
}
