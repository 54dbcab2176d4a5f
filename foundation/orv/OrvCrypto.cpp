/*
 * Computes MD5 digests through OpenSSL's EVP interface. One function produces the 16 raw bytes,
 * and the other two reshape them into hexadecimal text or a pair of 64-bit numbers. A failure
 * reaches those two as an empty vector, so they check the size before indexing.
 */
#include "foundation/orv/OrvCrypto.h"

#include "foundation/DebugLog.h"
#include "foundation/orv/OrvError.h"

#include <openssl/err.h>
#include <openssl/evp.h>

ORV_DBG_MODULE("PortableLibrary");

namespace {

constexpr size_t kMd5Size = 16;

// The text of the oldest error OpenSSL queued on this thread (the queue is
// emptied), else the last system error.
std::string CryptoErrorText()
{
    // Clearing the rest of the queue keeps leftover entries from being reported with a later,
    // unrelated failure.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return OrvError_GetLastErrorText();
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

} // namespace

std::vector<uint8_t> OrvCrypto_MD5AsByteVector_Win(const std::string& text)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context) {
        KTXLOG("EVP_MD_CTX_new failed: %s", CryptoErrorText().c_str());
        return {};
    }
    if (EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1) {
        KTXLOG("EVP_DigestInit_ex failed: %s", CryptoErrorText().c_str());
        EVP_MD_CTX_free(context);
        return {};
    }
    if (EVP_DigestUpdate(context, text.data(), text.size()) != 1) {
        KTXLOG("EVP_DigestUpdate failed: %s", CryptoErrorText().c_str());
        EVP_MD_CTX_free(context);
        return {};
    }
    // The buffer has room for OpenSSL's largest digest and is cut down to the length actually
    // written.
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1 || length != kMd5Size) {
        KTXLOG("EVP_DigestFinal_ex failed: %s", CryptoErrorText().c_str());
        digest.clear();
    } else {
        digest.resize(length);
    }
    EVP_MD_CTX_free(context);
    return digest;
}

std::string OrvCrypto_MD5(const std::string& text)
{
    // The byte function would hash zero bytes to a valid digest, so empty input has to be caught
    // here.
    if (text.empty())
        return std::string();
    const std::vector<uint8_t> digest = OrvCrypto_MD5AsByteVector_Win(text);
    if (digest.size() != kMd5Size) {
        KTXLOG("MD5 digest failed: %s", OrvError_GetLastErrorText().c_str());
        return std::string();
    }
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * kMd5Size);
    for (uint8_t byte : digest) {
        // The high four bits come first: byte 0x3F gives "3F".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

void OrvCrypto_MD5AsUInt64Pair(const std::string& text, uint64_t& high, uint64_t& low)
{
    high = 0;
    low = 0;
    if (text.empty())
        return;
    const std::vector<uint8_t> digest = OrvCrypto_MD5AsByteVector_Win(text);
    if (digest.size() != kMd5Size)
        return;
    for (size_t i = 0; i < 8; ++i) {
        // Shifting before adding puts the first byte on top: 0x01 then 0x02 gives 0x0102 after two
        // rounds.
        high = high << 8 | digest[i];
        low = low << 8 | digest[8 + i];
    }
}
