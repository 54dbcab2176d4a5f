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
#pragma once

#include <QString>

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
};

// Test seam: forgets that the Secret Service was found unusable, so that the
// next operation asks it again and logs anew.
void KTXCredentialStore_ResetAvailabilityForTesting();
