// The fixture of the account form tests: the property form tests' simulated
// keypad, page store and key grid in a main-window stand-in, with Streamlabs
// accounts stored as an earlier run left them (settings array in the private
// settings, credentials in an in-memory secret store) and linked by the real
// account manager from those tokens against a local Streamlabs REST server
// (identity, socket token, alert profiles per account) that also serves the
// sign-in and token pages of a fresh sign-in, which runs in a stand-in of
// the desktop's browser on a redirect port of the test's own. The alert
// socket points at a port nobody listens on. QtWebEngine (the socket pages)
// needs the suite's private X server.
#pragma once

#include "ActionFormsTestSupport.h"

#include "services/accounts/AccountAbstract.h"
#include "support/FakeHttpServer.h"
#include "support/FakeOAuthServer.h"
#include "support/MemorySecretStore.h"
#include "support/SignInPort.h"
#include "support/StandInBrowser.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

class AccountMgr;
class KTXStreamlabs;

namespace accountformstest {

// One Streamlabs account: its id, its display name and the token it was
// linked with.
struct Seed
{
    QString id;
    QString name;
    QString token;
};

// A Streamlabs key record with its settings (JSON object text).
std::string streamlabsKey(const std::string& kind, const std::string& settings = "{}", int state = 0);

class AccountFormsTest : public formstest::FormsTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Stores the accounts, then sets the keypad, the store and the key grid
    // up (whose view starts the account manager, which links them) and waits
    // until every account is linked.
    void start(const QList<Seed>& seeds);

    // The profiles the REST server answers for an account's token: the
    // "profiles" array (JSON text) and the active id.
    void serveProfiles(const Seed& seed, const QByteArray& profiles, int active);
    // Alert-profile queries the server took for that account.
    int profileQueries(const Seed& seed) const;

    KTXStreamlabs* serviceOf(const Seed& seed) const;
    // The open form, when it is of that class.
    template <class T> T* openAs() const { return qobject_cast<T*>(openForm()); }

    // The "Settings" of the key in the saved manifest of page "A".
    nlohmann::json saved(int column, int row) const;

    // Lets queued work run for a moment (to show that nothing more comes).
    static void settle(int ms = 150);

    SignInPort signInPort;
    StandInBrowser browser;
    FakeHttpServer http;
    std::unique_ptr<FakeOAuthServer> oauth;
    MemorySecretStore secrets;
    AccountMgr* accounts = nullptr;
    // didUpdateAccounts in order: (id, display name).
    QList<QPair<QString, QString>> updates;
    // Known tokens: the seeds' and those of fresh sign-ins ("access-<n>").
    QHash<QString, Seed> tokens;
    QHash<QString, QByteArray> profileReplies; // by token

private:
    bool mStarted = false;
    QMetaObject::Connection mUpdates;
};

} // namespace accountformstest
