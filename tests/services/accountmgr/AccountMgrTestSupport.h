// The fixture of the account-manager tests: a private settings folder (set
// before main), an in-memory secret store that records its writes and can
// hold them back, the local service peers, the desktop's browser (a
// stand-in) with the sign-ins' port, and a recorder of didUpdateAccounts.
#pragma once

#include "AccountMgrPeers.h"

#include "platform/SecretStore.h"
#include "services/AccountMgr.h"
#include "support/MemorySecretStore.h"
#include "support/SignInPort.h"
#include "support/StandInBrowser.h"

#include <QList>
#include <QMap>
#include <QSettings>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace accountmgrtest {

using MemoryStore = ::MemorySecretStore;

struct Update
{
    AccountType type;
    QString id;
    QString name;
    bool stored;
    bool onGuiThread;
};

// Every didUpdateAccounts of one manager.
class UpdateRecorder
{
public:
    explicit UpdateRecorder(AccountMgr* manager);
    QList<Update> updates;
};

// The credential target of an account ("<host>/<id>").
QString targetOf(const Seed& seed);
// The unique ids of a type's settings array, in element order.
QStringList storedIds(AccountType type);
// The same as the settings file on the disk holds them now (read from a
// copy, which no settings object of the process shares).
QStringList idsOnDisk(AccountType type);

class AccountMgrTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Stores the accounts (unless told not to), lets the peers know them and
    // starts the manager.
    AccountMgr* startWith(const QList<Seed>& seeds, bool storeThem = true);
    // Waits until that many updates arrived.
    bool waitForUpdates(int count, int timeoutMs = 20000);
    // Waits until the manager's saves (credentials, then the arrays) are
    // done.
    bool waitForSaves(int timeoutMs = 20000);

    // Sign-ins take their redirect on a port of the test's own, in a
    // stand-in browser that follows the sign-in pages.
    SignInPort signInPort;
    StandInBrowser browser;
    MemoryStore store;
    std::unique_ptr<ServicePeers> peers;
    std::unique_ptr<UpdateRecorder> recorder;
    AccountMgr* manager = nullptr;
};

} // namespace accountmgrtest
