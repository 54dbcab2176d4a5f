// The fixture of the Streamlabs and TipeeeStream key tests: a simulated
// 15-key keypad under the multi-device model manager (the routine tests'
// PadTest, with the action tests' private folders), accounts stored as an
// earlier run left them (settings array in the private XDG_CONFIG_HOME,
// credentials in an in-memory secret store) and linked at start by the real
// account manager, the service keys' clock under the test's control, and
// the two links the key grid view makes in the program: a state change
// renders and sends the key, an account update prepares the page's keys
// again.
#pragma once

#include "RoutinesTestSupport.h"

#include "services/accounts/AccountAbstract.h"
#include "support/MemorySecretStore.h"

#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QString>
#include <QVariantMap>

#include <string>
#include <vector>

class AccountMgr;

namespace servicekeystest {

// One stored account: its identity and the token (and, for TipeeeStream, the
// API key) it was linked with.
struct Seed
{
    AccountType type;
    QString id;
    QString name; // display name; for TipeeeStream also the user ("name")
    QString token;
    QString apiKey; // TipeeeStream only
};

// One didUpdateAccounts.
struct Update
{
    AccountType type;
    QString id;
};

class ServiceKeysTest : public routinestest::PadTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Stores the accounts and starts the account manager, which links them.
    void startAccounts(const QList<Seed>& seeds);
    // Waits until that many account updates arrived in all.
    bool waitForUpdates(int count, int timeoutMs = 20000);

    // The service keys' clock (wall-clock milliseconds), stepped by the test.
    void advance(qint64 ms) { clockMs += ms; }

    // Image transfers that reached the key since the keypad was plugged in.
    int uploadsTo(int column, int row) const;
    // State changes of shown keys (each saves the profile once).
    int stateChanges() const { return mStateChanges; }
    // The state the page's manifest holds for the key ("column,row").
    int savedState(const std::string& page, const std::string& key) const;
    // The windows of the program that are open now (a sign-in window would
    // be one).
    static int openWindows();

    MemorySecretStore secrets;
    AccountMgr* accounts = nullptr;
    QList<Update> updates;
    qint64 clockMs = 1700000000000;

private:
    std::vector<QMetaObject::Connection> mLinks;
    int mStateChanges = 0;
    bool mPadSetUp = false; // a suite that skips or fails before it leaves the keypad alone
};

} // namespace servicekeystest
