#include "services/credentials/KTXCryptHelper.h"

#include "foundation/DebugLog.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <string>

ORV_DBG_MODULE("KTXCryptHelper")

namespace {

// The text of OpenSSL's oldest queued error (the queue is cleared).
std::string openSslErrorText()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    return text;
}

struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Runs the whole data through AES-256-CBC (zero IV, PKCS #7 padding) as one
// final block; false with OpenSSL's text on failure.
bool runCipher(bool encrypt, const QByteArray& data, const QByteArray& key, QByteArray& out, std::string& error)
{
    static const unsigned char zeroIv[KTXCryptHelper::kBlockSize] = {};
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) {
        error = openSslErrorText();
        return false;
    }
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, keyBytes, zeroIv, encrypt ? 1 : 0) != 1) {
        error = openSslErrorText();
        return false;
    }
    out.resize(data.size() + KTXCryptHelper::kBlockSize);
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int finalWritten = 0;
    if (EVP_CipherUpdate(context.get(), outBytes, &written, reinterpret_cast<const unsigned char*>(data.constData()),
                         data.size()) != 1 ||
        EVP_CipherFinal_ex(context.get(), outBytes + written, &finalWritten) != 1) {
        error = openSslErrorText();
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        return false;
    }
    out.resize(written + finalWritten);
    return true;
}

} // namespace

KTXCryptHelper::KTXCryptHelper()
{
    KTXLOG("Created cryptographic context");
}

KTXCryptHelper::~KTXCryptHelper()
{
    KTXLOG("The handle of the cryptographic context has been released");
}

QByteArray KTXCryptHelper::CreateNewKey()
{
    QByteArray key(kKeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) != 1) {
        KTXLOG("Error during RAND_bytes: %s", openSslErrorText().c_str());
        DestroyKey(key);
        return QByteArray();
    }
    KTXLOG("A session key has been created");
    return key;
}

QByteArray KTXCryptHelper::EncryptData(const QByteArray& data, const QByteArray& key)
{
    if (data.isEmpty() || key.size() != kKeySize) {
        KTXLOG("Parms error");
        return QByteArray();
    }
    QByteArray out;
    std::string error;
    if (!runCipher(true, data, key, out, error)) {
        KTXLOG("Could not encrypt data due to %s", error.c_str());
        return QByteArray();
    }
    KTXLOG("Data encrypted");
    return out;
}

QByteArray KTXCryptHelper::DecryptData(const QByteArray& data, const QByteArray& key)
{
    if (data.isEmpty() || key.size() != kKeySize) {
        KTXLOG("Parms error");
        return QByteArray();
    }
    if (data.size() % kBlockSize != 0) {
        KTXLOG("Could not decrypt the data due to a length of %d bytes, not a whole number of blocks",
               int(data.size()));
        return QByteArray();
    }
    QByteArray out;
    std::string error;
    if (!runCipher(false, data, key, out, error)) {
        KTXLOG("Could not decrypt the data due to %s", error.c_str());
        return QByteArray();
    }
    KTXLOG("Data decrypted");
    return out;
}

QByteArray KTXCryptHelper::ExportKey(const QByteArray& key)
{
    if (key.size() != kKeySize) {
        KTXLOG("Error exporting key: a key of %d bytes", int(key.size()));
        return QByteArray();
    }
    KTXLOG("Key successfully exported");
    return key;
}

QByteArray KTXCryptHelper::ImportKey(const QByteArray& blob)
{
    if (blob.size() != kKeySize) {
        KTXLOG("Error importing key: a blob of %d bytes, not %d", int(blob.size()), int(kKeySize));
        return QByteArray();
    }
    KTXLOG("Key successfully imported");
    return blob;
}

void KTXCryptHelper::DestroyKey(QByteArray& key)
{
    if (!key.isEmpty())
        OPENSSL_cleanse(key.data(), key.size());
    key.clear();
}
