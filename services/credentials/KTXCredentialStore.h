// The credentials of the linked accounts at rest. Each save makes a fresh
// AES-256 key: the key goes into the session's Secret Service (the platform
// SecretStore) under the target "<server>/<user name>", the text encrypted
// with it into the settings store, as a byte array under the target without
// its "/" and "\". Only both together give the text back.
//
// All texts are UTF-8. No operation reports a failure to its caller: each is
// logged (never with a secret) and gives an empty result.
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
    // Stores the password. The key is stored first; the ciphertext is
    // written only once the Secret Service took the key. A save that cannot
    // make, encrypt or store its key writes nothing and leaves the older
    // credential as it was.
    static void SavePasswordWithServerAndUserName(const std::string& password, const std::string& server,
                                                  const std::string& userName);
    // The password, or "". A credential without a ciphertext in the settings
    // (left by older versions) is the password itself; a ciphertext that does
    // not decrypt gives "". The fallback name has no store of its own on this
    // system: it never adds a result.
    static std::string GetPasswordWithServerAndUserName(const std::string& server, const std::string& userName,
                                                        const std::string& fallbackName);
    // Removes the credential and, in every case, the ciphertext.
    static void DeletePasswordWithServerAndUserName(const std::string& server, const std::string& userName);

    // "<server>/<user name>", cut to 336 characters.
    static QString makeCredentialTarget(const std::string& server, const std::string& userName);
    // The target without any "/" or "\".
    static QString cipherSettingsKey(const QString& target);
};

// Test seam: forgets that the Secret Service was found unusable, so that the
// next operation asks it again and logs anew.
void KTXCredentialStore_ResetAvailabilityForTesting();
