// Cuts the byte stream of the XSplit plugin's socket into messages: a
// message runs up to and including its NUL byte. A stream keeps no message
// bounds, so one read may hold several messages and one message may arrive
// over many reads.
//
// A message longer than the buffer (its NUL included) is dropped with a log
// line: the framer skips the stream up to that message's NUL and goes on
// with the next one. Owned and used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class XSplitMessageFramer
{
public:
    // Called with each whole message (its last byte is its NUL, length
    // included); the bytes are valid for the call only.
    using MessageHandler = std::function<void(const uint8_t* bytes, uint32_t length)>;

    static constexpr uint32_t kDefaultCapacity = 512000;

    explicit XSplitMessageFramer(uint32_t capacity = kDefaultCapacity);

    // Feeds the bytes of one read; calls handler with every message they
    // complete, in order.
    void feed(const uint8_t* bytes, size_t length, const MessageHandler& handler);
    // Forgets a partly received message (the connection ended).
    void reset();

    // Bytes of the message received so far, 0 between messages.
    size_t pending() const { return mLength; }
    // Whether the framer skips the rest of a message over the capacity.
    bool isDropping() const { return mDropping; }
    // Messages dropped for their size since construction.
    uint64_t droppedCount() const { return mDropped; }

private:
    std::vector<uint8_t> mBuffer;
    size_t mLength = 0;
    bool mDropping = false;
    uint64_t mDroppedBytes = 0;
    uint64_t mDropped = 0;
};
