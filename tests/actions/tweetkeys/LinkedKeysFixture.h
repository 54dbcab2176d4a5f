// The fixture of the service-key suites (tweets and the Twitter name;
// YouTube live chat and Mixer): a simulated 15-key keypad under the model
// manager with a private page store, a private settings folder and an
// in-memory secret store, accounts stored as an earlier run left them and
// linked by the real account manager at start from their tokens, a clock
// the keys' gaps read, and a directory that records the relinks the keys
// ask for (forwarding them to the account manager unless told not to).
#pragma once

#include "RoutinesTestSupport.h"

#include "actions/integrations/KTXServiceActionSupport.h"
#include "platform/SecretStore.h"
#include "services/AccountMgr.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <mutex>
#include <string>

namespace linkedkeystest {

class MemoryStore : public SecretStore
{
public:
    Result write(const QString& key, const QByteArray& secret) override;
    Result read(const QString& key) override;
    Result remove(const QString& key) override;

private:
    std::mutex mMutex;
    QMap<QString, QByteArray> mSecrets;
};

// One relink a key asked for.
struct Relink
{
    bool fresh; // DoLinkNewAccount (sign in again) rather than DoRelinkAccount
    AccountType type;
    QVariant lastQuery;
    QString uniqueId;
};

// The account manager, with every relink recorded first.
class RecordingDirectory : public KTXServiceDirectory
{
public:
    AccountAbstract* FindAccount(AccountType type, const QString& uniqueId) const override;
    KTXServiceInstance* FindServiceInstance(AccountType type, const QString& uniqueId) const override;
    QList<AccountAbstract*> GetAccountsOfType(AccountType type) const override;
    void DoLinkNewAccount(AccountType type, const QVariant& lastQuery, const QString& uniqueId,
                          AccountAbstract* account) override;
    void DoRelinkAccount(AccountType type, const QVariant& lastQuery, const QString& uniqueId,
                         AccountAbstract* account) override;
    QMetaObject::Connection watchAccountUpdates(QObject* context,
                                                std::function<void(AccountType, const QString&)> changed) override;

    QList<Relink> relinks;
    bool forwardFreshLinks = true; // false: a fresh sign-in is only recorded
};

class LinkedKeysTest : public routinestest::PadTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the type's settings array and the credentials (each map as a
    // service reports it after linking: identity keys and "token").
    void storeAccounts(AccountType type, const QList<KTXAccountsSettingsMap>& accounts);
    // Starts the account manager and waits until that many accounts have
    // been linked from their stored tokens.
    bool startAccounts(int linked);
    KTXServiceInstance* instanceOf(AccountType type, const QString& uniqueId) const;
    // The instance's gap stamp, -1 for none.
    qint64 stampOf(AccountType type, const QString& uniqueId) const;
    void setStamp(AccountType type, const QString& uniqueId, qint64 stamp);

    // A page "P" with the keys ("column,row" -> key record JSON), shown.
    void showKeys(const std::map<std::string, std::string>& keys);
    // The image transfers the key has received so far.
    int imagesOf(int column, int row) const;
    // Every picture the key has shown since the count (as the user sees it).
    QList<QImage> picturesSince(int column, int row, int count) const;

    // The keypad shows the key's cached picture with the success mark laid
    // over it (exactly; for keys whose picture fools showsSuccess).
    bool showsSuccessLook(int column, int row) const { return showsMarkLook(column, row, "ok_2_green_symbol"); }
    bool showsAlertLook(int column, int row) const { return showsMarkLook(column, row, "alert_symbol"); }
    bool showsMarkLook(int column, int row, const char* mark) const;

    // The keys' clock (wall-clock milliseconds); tests move it.
    qint64 clock = 1700000000000;
    MemoryStore secrets;
    RecordingDirectory directory;
    AccountMgr* accounts = nullptr;
    int linkedUpdates = 0;
};

// Whether two pictures differ by at most tolerance in every channel of every
// pixel.
bool samePicture(const QImage& a, const QImage& b, int tolerance = 6);

} // namespace linkedkeystest
