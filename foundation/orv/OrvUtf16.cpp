/*
 * Converts strictly between UTF-8 and UTF-16 through Qt's UTF-8 codec: each direction bounds the
 * length, converts with a fresh state and then reads the error counts from that state.
 */
#include "foundation/orv/OrvUtf16.h"

#include <QTextCodec>

#include <climits>
#include <stdexcept>

namespace {

QTextCodec* utf8Codec()
{
    static QTextCodec* const codec = QTextCodec::codecForMib(106); // UTF-8
    return codec;
}

} // namespace

std::u16string OrvUtf16_FromUtf8(const std::string& text)
{
    // The codec takes an int length, so a larger size must be refused before the cast below
    // narrows it.
    if (text.size() > size_t(INT_MAX))
        throw std::range_error("text too long to convert");
    // With IgnoreHeader a leading byte order mark stays in the result as U+FEFF instead of being
    // dropped.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString converted = utf8Codec()->toUnicode(text.data(), int(text.size()), &state);
    // A sequence cut off at the end counts as remaining, not invalid: "\xE2\x82" is refused only
    // through remainingChars.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        throw std::range_error("invalid UTF-8 text");
    return std::u16string(reinterpret_cast<const char16_t*>(converted.utf16()), size_t(converted.size()));
}

std::string OrvUtf16_ToUtf8(const std::u16string& text)
{
    if (text.size() > size_t(INT_MAX))
        throw std::range_error("text too long to convert");
    // Without IgnoreHeader the codec would put a byte order mark in front of the output.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QByteArray converted =
        utf8Codec()->fromUnicode(reinterpret_cast<const QChar*>(text.data()), int(text.size()), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        throw std::range_error("invalid UTF-16 text");
    return std::string(converted.constData(), size_t(converted.size()));
}
