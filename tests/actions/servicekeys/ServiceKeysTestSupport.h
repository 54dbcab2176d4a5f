// Test doubles for the streaming-service keys: a settable clock, a directory
// of accounts and live instances in place of the account manager, accounts
// of any service, and a service instance that records what it is asked and
// answers with chosen error numbers. Other key suites add this file to
// their executable (target_sources) with this folder on the include path.
#pragma once

#include "actions/integrations/KTXServiceActionSupport.h"
#include "services/accounts/AccountAbstract.h"
#include "services/base/KTXServiceInstance.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace servicekeystest {

// Replaces the helper's clock while it lives.
class ManualClock
{
public:
    explicit ManualClock(qint64 start = 1700000000000LL);
    ~ManualClock();
    void advance(qint64 ms) { mNow += ms; }
    void set(qint64 ms) { mNow = ms; }
    qint64 now() const { return mNow; }

private:
    qint64 mNow;
};

// An account of any service with a unique id and a display name (its
// "name" value too).
class TestAccount : public AccountAbstract
{
public:
    TestAccount(AccountType type, const QString& uniqueId, const QString& name = QString());
    bool isValid() const override { return true; }
    AccountType type() const override { return mType; }
    QString uniqueId() const override { return mUniqueId; }
    void loadFromMap(KTXAccountsSettingsMap) override {}
    void saveToMap(KTXAccountsSettingsMap&, QVariantMap&) const override {}
    void saveToSettings(QSettings&) const override {}
    std::string host() const override { return "test.invalid"; }

private:
    AccountType mType;
    QString mUniqueId;
};

// A live instance of any service type. It records linkAccount and
// RepostLastMessage, has the viewer signal of the viewer services and a
// generic result signal (answered) for tests of the helper.
class RecordingServiceInstance : public KTXServiceInstance
{
    Q_OBJECT

public:
    explicit RecordingServiceInstance(AccountType type, const QString& uniqueId = QString());

    AccountType accountType() override { return mType; }
    void linkAccount(const QVariant& lastQuery, KTXAccountsSettingsMap settings, KTXAccountsSettingsMap credentials,
                     bool freshLogin) override;
    void RepostLastMessage(const QVariant& lastMessage) override;

    // Emits answered(errNo, errMsg, last).
    void answer(int errNo, const QString& last = QString(), const QString& errMsg = QString());
    // Receivers connected to answered (several for a doubled connection).
    int answeredReceivers() const;
    int viewersReceivers() const;

    struct Link
    {
        QVariant lastQuery;
        bool freshLogin;
    };
    QList<Link> links;
    QList<QVariant> reposts;

signals:
    void answered(int errNo, QString errMsg, QString lastMessage);
    void viewersQueried(int numOfViewers, QString errMsg);

private:
    AccountType mType;
};

// What FakeDirectory announces to the keys' account-update watches.
class AccountAnnouncer : public QObject
{
    Q_OBJECT

signals:
    void updated(AccountType type, QString uniqueId);
};

// The accounts and live instances the keys see while it lives (installed as
// the helper's directory). absent = true makes it answer "no account
// manager".
class FakeDirectory : public KTXServiceDirectory
{
public:
    FakeDirectory();
    ~FakeDirectory() override;

    // Adds an account (owned here) and, unless withInstance is false, a live
    // RecordingServiceInstance for it; returns the instance (or null).
    RecordingServiceInstance* add(AccountType type, const QString& uniqueId, bool withInstance = true);
    // Adds any instance (owned here) for type and uniqueId.
    void addInstance(AccountType type, const QString& uniqueId, KTXServiceInstance* instance);
    void removeAccount(AccountType type, const QString& uniqueId);
    void removeInstance(AccountType type, const QString& uniqueId);

    AccountAbstract* FindAccount(AccountType type, const QString& uniqueId) const override;
    KTXServiceInstance* FindServiceInstance(AccountType type, const QString& uniqueId) const override;
    QList<AccountAbstract*> GetAccountsOfType(AccountType type) const override;
    void DoLinkNewAccount(AccountType type, const QVariant& lastQuery, const QString& uniqueId,
                          AccountAbstract* account) override;
    void DoRelinkAccount(AccountType type, const QVariant& lastQuery, const QString& uniqueId,
                         AccountAbstract* account) override;
    QMetaObject::Connection watchAccountUpdates(QObject* context,
                                                std::function<void(AccountType, const QString&)> changed) override;

    // Replaces the account's instance by a new one (the old one is deleted
    // later by the caller's event loop) and returns it; announce tells the
    // keys, as the account manager does before it reposts.
    RecordingServiceInstance* replaceInstance(AccountType type, const QString& uniqueId);
    void announce(AccountType type, const QString& uniqueId) { emit mAnnouncer.updated(type, uniqueId); }

    struct Relink
    {
        bool fresh;
        AccountType type;
        QVariant lastQuery;
        QString uniqueId;
        AccountAbstract* account;
    };
    QList<Relink> relinks;
    bool absent = false;

private:
    struct Entry
    {
        AccountType type;
        QString uniqueId;
        std::unique_ptr<KTXServiceInstance> instance;
    };
    std::vector<std::unique_ptr<TestAccount>> mAccounts;
    std::vector<Entry> mInstances;
    AccountAnnouncer mAnnouncer;
};

} // namespace servicekeystest
