// AES-256 for the credential store: a fresh random key per save, the cipher
// in CBC mode with an all-zero initialisation vector and PKCS #7 padding, so
// that a ciphertext is 1 to 16 bytes longer than its plaintext and a multiple
// of 16 bytes long. A key travels as its 32 raw bytes.
//
// One helper serves one operation. Every step logs its outcome; a failure
// gives an empty result (and OpenSSL's error text in the log), never the
// secret itself.
#pragma once

#include <QByteArray>

class KTXCryptHelper
{
public:
    enum
    {
        kKeySize = 32,
        kBlockSize = 16,
    };

    KTXCryptHelper();
    ~KTXCryptHelper();
    KTXCryptHelper(const KTXCryptHelper&) = delete;
    KTXCryptHelper& operator=(const KTXCryptHelper&) = delete;

    // A new random key; empty when the random source fails.
    QByteArray CreateNewKey();
    // The ciphertext of the data; empty for empty data, a key of the wrong
    // size or a failure.
    QByteArray EncryptData(const QByteArray& data, const QByteArray& key);
    // The plaintext; empty for empty data, a key of the wrong size, a length
    // that is not a whole number of blocks or a wrong padding.
    QByteArray DecryptData(const QByteArray& data, const QByteArray& key);
    // The key as it is kept in the secret store (its raw bytes).
    QByteArray ExportKey(const QByteArray& key);
    // The key of a stored blob; empty when the blob is not a key.
    QByteArray ImportKey(const QByteArray& blob);
    // Overwrites the key's bytes and empties it.
    static void DestroyKey(QByteArray& key);
};
