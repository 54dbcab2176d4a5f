/*
 * Gathers bytes in one buffer of fixed size until a NUL completes a message, then runs the handler
 * inside feed before looking at later bytes. The kept length and the dropping flag carry an
 * unfinished message over to the next call.
 */
#include "bridges/xsplit/XSplitMessageFramer.h"

#include "foundation/DebugLog.h"

#include <cstring>

// A capacity of 0 becomes 1, which still fits a lone NUL.
XSplitMessageFramer::XSplitMessageFramer(uint32_t capacity) : mBuffer(capacity > 0 ? capacity : 1) {}

void XSplitMessageFramer::feed(const uint8_t* bytes, size_t length, const MessageHandler& handler)
{
    while (length > 0) {
        const uint8_t* nul = static_cast<const uint8_t*>(memchr(bytes, 0, length));
        // For "ab", NUL, "cd" this is 3, then 2, and "cd" stays pending.
        size_t take = nul ? size_t(nul - bytes) + 1 : length;
        if (mDropping) {
            mDroppedBytes += take;
            if (nul) {
                dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "XSplitMessageFramer::feed",
                           "Dropped a message of %llu bytes from the XSplit plugin: longer than %zu bytes",
                           static_cast<unsigned long long>(mDroppedBytes), mBuffer.size());
                mDropping = false;
                mDroppedBytes = 0;
                ++mDropped;
            }
        } else if (mLength + take > mBuffer.size()) {
            // Over the capacity: forget what was kept and skip to the NUL.
            mDropping = true;
            mDroppedBytes = mLength;
            mLength = 0;
            continue; // the same bytes again, now counted as dropped
        } else {
            memcpy(mBuffer.data() + mLength, bytes, take);
            mLength += take;
            if (nul) {
                size_t messageLength = mLength;
                // Cleared before the call, so the handler already sees pending() as 0; the bytes
                // stay until the next memcpy.
                mLength = 0;
                if (handler)
                    handler(mBuffer.data(), uint32_t(messageLength));
            }
        }
        bytes += take;
        length -= take;
    }
}

void XSplitMessageFramer::reset()
{
    mLength = 0;
    mDropping = false;
    mDroppedBytes = 0;
}
