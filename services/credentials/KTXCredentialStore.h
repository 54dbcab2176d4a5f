// The credentials of the linked accounts at rest. Each save of a changed
// credential makes a fresh AES-256 key: the key goes into the session's
// Secret Service (the platform SecretStore) under the target
// "<server>/<user name>", the text encrypted with it into the settings store,
// as a byte array under the target without its "/" and "\". Only both
// together give the text back.
//
// A save never leaves a credential that cannot be read. A text that is
// already stored is not written again. A changed one is committed in steps:
// the new ciphertext goes into the settings under a name of its own
// ("PendingCredentials/<settings key>") and must reach the disk before the
// new key replaces the old one in the Secret Service; only then does it take
// the place of the old ciphertext. A failure at any step (a full disk, a
// refused key, a kill) leaves either the old key with the old ciphertext or
// the new key with the new ciphertext readable: a get tries the ciphertext
// under the usual name first and the pending one after it. A key write that
// fails keeps the pending ciphertext, since its outcome is not known (a
// Secret Service that answers too late still stores the key); the next save
// that finds the pending ciphertext matching the stored key moves it into
// place before it stages its own.
//
// A save or a removal saves the settings file through a settings object of
// its own, and so also whatever else the program's settings objects of the
// file hold unsaved at that moment (Qt's objects of one file share one
// state): a caller never calls them while a change of its own to the
// settings is half made (see saveAccountsToSettings).
//
// All texts are UTF-8. No operation reports a failure to its caller except
// through a get's outcome: each is logged (never with a secret) and gives an
// empty result.
//
// When the Secret Service cannot be used at all (no session bus, no
// provider, access refused, no answer in time) the program says so once and
// stops asking it: saves write nothing and gets give the empty text until the
// program ends, so account sign-ins last only as long as the program runs.
// Nothing is ever kept elsewhere instead.
//
// A save and a removal also come as operations in steps (KTXCredentialSave,
// KTXCredentialRemoval), for a caller that must not wait on the Secret
// Service (which may take as long as an unlock prompt): each step on the
// settings runs on the thread that uses them, and only the questions to the
// Secret Service (KTXKeyringRequest) are asked elsewhere, one at a time.
#pragma once

#include "platform/SecretStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

class KTXCredentialStore
{
public:
    // What a get found.
    enum ReadOutcome
    {
        CredentialFound,      // the stored text (which may be empty)
        CredentialNotStored,  // neither a key nor a ciphertext exists
        CredentialUnreadable, // one exists but could not be read: no Secret Service, a locked
                              // keyring, a key that is gone, a ciphertext that does not decrypt
    };

    // Stores the password, unless it is the one already stored. A save that
    // cannot make, encrypt or store its key, or write its ciphertext to the
    // disk, leaves the older credential as it was; should a key whose write
    // failed reach the Secret Service after all, the new one reads instead.
    static void SavePasswordWithServerAndUserName(const std::string& password, const std::string& server,
                                                  const std::string& userName);
    // The password, or "". A credential without a ciphertext in the settings
    // (left by older versions) is the password itself; a ciphertext that does
    // not decrypt gives "". The fallback name has no store of its own on this
    // system: it never adds a result. With outcome, what was found.
    static std::string GetPasswordWithServerAndUserName(const std::string& server, const std::string& userName,
                                                        const std::string& fallbackName,
                                                        ReadOutcome* outcome = nullptr);
    // Removes the credential and, in every case, the ciphertext.
    static void DeletePasswordWithServerAndUserName(const std::string& server, const std::string& userName);

    // "<server>/<user name>", cut to 336 characters.
    static QString makeCredentialTarget(const std::string& server, const std::string& userName);
    // The target without any "/" or "\".
    static QString cipherSettingsKey(const QString& target);
    // Where a ciphertext waits while its key is being stored.
    static QString pendingCipherSettingsKey(const QString& target);
    // The targets of the ciphertexts that the settings hold for the server,
    // under the usual name or waiting: each the server, "/" and what follows
    // the server in the ciphertext's name. Only a byte array whose name
    // begins with the server counts, the form in which a save writes it.
    static QStringList storedTargets(const std::string& server);
};

// One question to the Secret Service, asked on the thread that may wait for
// its answer.
struct KTXKeyringRequest
{
    enum Kind
    {
        Read,
        Write,
        Remove,
    };
    Kind kind = Read;
    QString target;
    QByteArray secret; // the key a write stores

    SecretStore::Result ask() const;
};

// An operation on a credential in steps. next() carries out what needs no
// answer of the Secret Service (the settings) and gives the next question,
// or nothing once the operation is done; answer() takes the answer to that
// question and carries out what follows from it. Both run on the thread
// that uses the settings; the question may be asked on any thread, while
// the operation waits.
class KTXCredentialSteps
{
public:
    virtual ~KTXCredentialSteps() = default;
    virtual std::optional<KTXKeyringRequest> next() = 0;
    virtual void answer(const SecretStore::Result& result) = 0;
    // The whole operation on the calling thread.
    void runHere();
};

// A save of one credential (see SavePasswordWithServerAndUserName). Whether
// the Secret Service can be used is decided when it is made.
class KTXCredentialSave final : public KTXCredentialSteps
{
public:
    KTXCredentialSave(const QByteArray& password, const std::string& server, const std::string& userName);
    ~KTXCredentialSave() override;
    KTXCredentialSave(const KTXCredentialSave&) = delete;
    KTXCredentialSave& operator=(const KTXCredentialSave&) = delete;

    std::optional<KTXKeyringRequest> next() override;
    void answer(const SecretStore::Result& result) override;

private:
    enum Step
    {
        ReadKey,
        WriteKey,
        Done,
    };
    void keyRead(SecretStore::Result current);
    void keyWritten(const SecretStore::Result& stored);

    const QString mTarget;
    QByteArray mPassword;
    QByteArray mCipher;
    QByteArray mBlob;
    Step mStep = ReadKey;
};

// The removal of one credential by its target: its key from the Secret
// Service, then its ciphertexts. Without a Secret Service, or when it
// cannot be asked, the ciphertexts go all the same or stay, as asked:
// kept, they still name the key that a later removal takes away.
class KTXCredentialRemoval final : public KTXCredentialSteps
{
public:
    enum WithoutSecretService
    {
        RemoveTheCiphertexts,
        KeepTheCiphertexts,
    };
    KTXCredentialRemoval(const QString& target, WithoutSecretService without);

    std::optional<KTXKeyringRequest> next() override;
    void answer(const SecretStore::Result& result) override;

private:
    void removeCiphertexts();

    const QString mTarget;
    const WithoutSecretService mWithout;
    bool mDone = false;
};

// Test seam: forgets that the Secret Service was found unusable, so that the
// next operation asks it again and logs anew.
void KTXCredentialStore_ResetAvailabilityForTesting();
