// MD5 sums of the platform library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The 16-byte MD5 digest of the text's bytes; an empty list on failure
// (logged).
std::vector<uint8_t> OrvCrypto_MD5AsByteVector_Win(const std::string& text);

// The digest as 32 upper-case hexadecimal digits; the empty text for an
// empty input or a failure.
std::string OrvCrypto_MD5(const std::string& text);

// Both halves of the digest as numbers, each read big-endian: high from
// bytes 0 to 7, low from bytes 8 to 15. Both 0 for an empty text or a
// failure.
void OrvCrypto_MD5AsUInt64Pair(const std::string& text, uint64_t& high, uint64_t& low);
