// Random numbers of the platform library, from the kernel's random source.
#pragma once

#include <cstddef>
#include <cstdint>

// A 32-bit random number. The process is ended (after a log line) should the
// system's random source ever fail for good: a number that is not random is
// never returned.
uint32_t OrvRandom_Get32();

namespace orv_detail {
// Fills the buffer with random bytes; false (errno set) when the random
// source fails for a reason other than an interruption.
bool FillRandom(void* buffer, size_t size);
} // namespace orv_detail
