// Fuzzes the framing of the XSplit plugin's byte stream. The first two bytes
// choose the framer's capacity (1 to 512, so that the cap is reached often;
// 0 picks the program's own 512000) and how the rest is cut into reads. Every
// delivered message must end in its NUL and hold no other, must fit the
// capacity, and the messages must be exactly those of a plain reference
// split: each NUL-terminated message that fits, in order; a trailing
// unterminated part is never delivered.
#include "FuzzSupport.h"
#include "bridges/xsplit/XSplitMessageFramer.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace fuzzsupport;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint32_t capacity = data[0] == 0 ? XSplitMessageFramer::kDefaultCapacity : uint32_t(data[0]) * 2;
    uint32_t cutState = data[1] | 0x100u;
    const uint8_t* stream = data + 2;
    const size_t length = size - 2;

    std::vector<std::string> expected;
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (stream[i] == 0) {
            if (i + 1 - start <= capacity)
                expected.emplace_back(reinterpret_cast<const char*>(stream + start), i + 1 - start);
            start = i + 1;
        }
    }

    XSplitMessageFramer framer(capacity);
    std::vector<std::string> delivered;
    auto handler = [&](const uint8_t* bytes, uint32_t messageLength) {
        if (messageLength == 0 || messageLength > capacity)
            fail("a message of no length or over the capacity");
        if (bytes[messageLength - 1] != 0 || memchr(bytes, 0, messageLength - 1) != nullptr)
            fail("a message that does not end in exactly one NUL");
        delivered.emplace_back(reinterpret_cast<const char*>(bytes), messageLength);
    };
    size_t at = 0;
    while (at < length) {
        // A small linear congruential step decides the next read's size.
        cutState = cutState * 1103515245u + 12345u;
        size_t piece = 1 + (cutState >> 16) % 97;
        if (piece > length - at)
            piece = length - at;
        framer.feed(stream + at, piece, handler);
        at += piece;
    }
    if (delivered != expected)
        fail("the framer's messages differ from the reference split");
    if (framer.pending() != (framer.isDropping() ? 0 : length - start))
        fail("the framer keeps a wrong amount of an unfinished message");
    return 0;
}
