// The per-user secret store of the desktop session: small binary secrets
// (the keys of the account credentials) kept under a text key.
//
// The program's store is the Secret Service of the session bus
// (org.freedesktop.secrets, for example gnome-keyring), reached through
// qtkeychain under the service name "TessalyPad". qtkeychain works
// asynchronously: its jobs run on a thread of the store with an event loop of
// its own, and every operation here waits for its job, without running an
// event loop on the calling thread, for at most the store's time limit
// (60 s: a locked keyring may be asking its user for the password). The
// calling thread may hold locks meanwhile: nothing runs on it while it waits.
// qtkeychain runs the jobs of the process one at a time, so after a job that
// got no answer in time, the next ones wait behind it until it ends.
//
// Nothing is ever written anywhere else: qtkeychain's insecure fallback (a
// clear-text file) is never used. Operations may be called from any thread.
#pragma once

#include <QByteArray>
#include <QString>

class SecretStore
{
public:
    enum Status
    {
        SecretOk,          // done; for a read, data holds the secret
        SecretNotFound,    // no secret under the key
        SecretUnavailable, // no usable store: no session bus, no provider, access refused, no answer in time
    };

    struct Result
    {
        Status status = SecretUnavailable;
        QByteArray data; // the secret that was read
        QString error;   // what went wrong, for the log (never the secret)
    };

    virtual ~SecretStore() = default;

    // Stores the secret under the key, replacing an older one.
    virtual Result write(const QString& key, const QByteArray& secret) = 0;
    virtual Result read(const QString& key) = 0;
    virtual Result remove(const QString& key) = 0;
};

// The store the program uses: the Secret Service, unless a test replaced it.
SecretStore& SecretStore_Get();

// Test seam: every later SecretStore_Get() returns this store (which the
// caller keeps alive); null restores the Secret Service.
void SecretStore_SetForTesting(SecretStore* store);

// A Secret Service store under another service name and time limit (in ms),
// owned by the caller; for tests of the real service. It shares the
// program's store thread.
SecretStore* SecretStore_NewSecretServiceStore(const QString& service, int timeoutMs);
