// Framing of the XSplit plugin's byte stream, chunk by chunk.
#include "bridges/xsplit/XSplitMessageFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds the chunks in order and returns the messages cut from them. The framer belongs to the
// caller, so an unfinished message carries over to a later call. Each message is copied inside the
// callback with the length given there, which counts the closing NUL.
std::vector<std::string> frame(XSplitMessageFramer& framer, const std::vector<std::string>& chunks)
{
    std::vector<std::string> messages;
    for (const std::string& chunk : chunks) {
        framer.feed(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(),
                    [&](const uint8_t* bytes, uint32_t length) {
                        messages.emplace_back(reinterpret_cast<const char*>(bytes), length);
                    });
    }
    return messages;
}

std::string z(const std::string& text)
{
    // Appending the literal "\0" would add nothing, as it reads as an empty C string; a counted
    // string adds the one byte.
    return text + std::string(1, '\0');
}

TEST(XSplitMessageFramerTest, CutsAtEveryNulWhereverTheChunksEnd)
{
    const std::string stream = z("getActiveScene@@@@@{\"activeScene\":2}") + z("") + z("x@@@@@");
    const std::vector<std::string> expected = {z("getActiveScene@@@@@{\"activeScene\":2}"), z(""), z("x@@@@@")};
    // From one byte per chunk up to the whole stream in one, so a chunk ends at every possible
    // place, also right before and after a NUL.
    for (size_t size = 1; size <= stream.size(); ++size) {
        SCOPED_TRACE(size);
        std::vector<std::string> chunks;
        for (size_t at = 0; at < stream.size(); at += size)
            chunks.push_back(stream.substr(at, size));
        XSplitMessageFramer framer;
        EXPECT_EQ(frame(framer, chunks), expected);
        EXPECT_EQ(framer.pending(), 0u);
    }
}

TEST(XSplitMessageFramerTest, DropsWhatExceedsTheBufferAndResynchronises)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> expected;
    };
    // The framer holds 8 bytes, NUL included: seven letters and the NUL just fit, while eight
    // letters and the NUL make 9 and are dropped up to that NUL, so "next" still arrives whole.
    const Case cases[] = {
        {"exactly the capacity", {std::string(7, 'a') + '\0' + "b"}, {z(std::string(7, 'a'))}},
        {"one byte over, in one chunk", {std::string(8, 'a') + '\0' + z("next")}, {z("next")}},
        {"over across chunks", {"aaaa", "aaaa", "aa", std::string(1, '\0') + z("next")}, {z("next")}},
        {"kept part then over", {"aaaaa", "aaaaa" + std::string(1, '\0'), z("ok")}, {z("ok")}},
        {"unterminated at the end", {z("one"), "two"}, {z("one")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XSplitMessageFramer framer(8);
        EXPECT_EQ(frame(framer, c.chunks), c.expected);
    }
}

TEST(XSplitMessageFramerTest, ResetForgetsAHalfMessage)
{
    XSplitMessageFramer framer;
    EXPECT_TRUE(frame(framer, {"half of a mess"}).empty());
    framer.reset();
    // Without the reset the kept half would come out joined to this message, as "half of a
    // messnext".
    EXPECT_EQ(frame(framer, {z("next")}), std::vector<std::string>{z("next")});
}

} // namespace
