// The Accounts tab with the real account manager: accounts loaded from the
// stored settings and linked from their stored tokens, a relink that selects
// its row, and a removal that rewrites the settings array and deletes the
// credential. (Signing a new account in through the window needs an X
// server: the account manager's own suite does that.)
//
// The preferences suite runs the real account manager: whatever it links or
// stores stays inside the test process. For every test of the suite the
// services' host names are not found, except loopback addresses (no sign-in
// reaches the internet or opens a window on this suite's offscreen screen),
// and credentials go to an in-memory secret store instead of the session's
// Secret Service.
#include "PreferencesTestSupport.h"

#include "foundation/Settings.h"
#include "platform/SecretStore.h"
#include "services/AccountMgr.h"
#include "services/accounts/KTXAccountStorage.h"
#include "services/accounts/KTXAccounts.h"
#include "services/credentials/KTXCredentialStore.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"

#include "support/MemorySecretStore.h"
#include "support/ModalAnswer.h"
#include "support/TestSupport.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Only loopback addresses resolve.
QHostInfo loopbackOnly(const QString& host)
{
    QHostInfo info;
    info.setHostName(host);
    const QHostAddress address(host);
    if (!address.isNull() && address.isLoopback()) {
        info.setAddresses({address});
    } else {
        info.setError(QHostInfo::HostNotFound);
        info.setErrorString(QStringLiteral("Host %1 not found").arg(host));
    }
    return info;
}

class AccountsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        SecretStore_SetForTesting(&mStore);
        KTXCredentialStore_ResetAvailabilityForTesting();
        KTXServiceEndpoints_SetHostLookupForTesting(&loopbackOnly);
    }
    void TearDown() override
    {
        KTXServiceEndpoints_ResetForTesting();
        SecretStore_SetForTesting(nullptr);
    }

private:
    MemorySecretStore mStore;
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new AccountsEnvironment);

const QString kConsumerKey = QStringLiteral("prefs-twitter-key");

struct StoredTwitter
{
    QString id;
    QString name;
};

// A Twitter account as an earlier run left it: the array element and the
// credential with tokens that say "linked", which link without a request.
void storeTwitterAccounts(const QList<StoredTwitter>& accounts)
{
    KTXAccountList records;
    for (const StoredTwitter& stored : accounts) {
        auto* record = new KTXTwitterAccount;
        const QJsonObject extra{{"screen_name", stored.name}, {"user_id", stored.id}};
        record->loadFromMap(KTXAccountsSettingsMap{
            {"displayName", stored.name},
            {"userId", stored.id},
            {"token", QVariantMap{{"token." + kConsumerKey, "token-" + stored.id},
                                  {"tokensecret." + kConsumerKey, "secret-" + stored.id},
                                  {"linked." + kConsumerKey, "1"},
                                  {"extratokens." + kConsumerKey,
                                   QString::fromUtf8(QJsonDocument(extra).toJson(QJsonDocument::Compact))}}},
        });
        records << record;
    }
    saveAccountsToSettings("settings_account_twitter", records);
    qDeleteAll(records);
}

QStringList storedTwitterIds()
{
    QStringList ids;
    const int size = g_settings->beginReadArray(QStringLiteral("settings_account_twitter"));
    for (int index = 0; index < size; ++index) {
        g_settings->setArrayIndex(index);
        ids << g_settings->value(QStringLiteral("userId")).toString();
    }
    g_settings->endArray();
    return ids;
}

class AccountsTabManager : public preferencestest::PreferencesTest
{
protected:
    void SetUp() override
    {
        PreferencesTest::SetUp();
        // Stored tokens link without a request: the address is never used.
        KTXServiceEndpoint endpoint;
        endpoint.api = QUrl(QStringLiteral("http://127.0.0.1:9/"));
        endpoint.signIn = endpoint.api;
        endpoint.upload = endpoint.api;
        endpoint.clientId = kConsumerKey;
        endpoint.clientSecret = QStringLiteral("prefs-twitter-secret");
        KTXServiceEndpoints_SetForTesting(AccountTypeTwitter, endpoint);
    }

    void TearDown() override
    {
        PreferencesTest::TearDown();
        g_settings->remove(QStringLiteral("settings_account_twitter"));
        g_settings->sync();
        KTXServiceEndpoints_ResetForTesting();
        KTXServiceEndpoints_SetHostLookupForTesting(&loopbackOnly);
    }

    // The dialog on its Accounts tab; the manager starts with it.
    void open()
    {
        makeDialog();
        QMetaObject::invokeMethod(dialog, "ShowAccountsTab");
        table = child<QTableWidget>("tw_account");
        QObject::connect(AccountMgr::instance(), &AccountMgr::didUpdateAccounts, dialog,
                         [this](AccountType, QString, QString, bool) { ++announced; });
    }

    QStringList rows() const
    {
        QStringList names;
        for (int row = 0; row < table->rowCount(); ++row)
            names << table->item(row, 1)->text();
        return names;
    }
    QString selected() const
    {
        const QList<QTableWidgetItem*> items = table->selectedItems();
        return items.isEmpty() ? QString() : table->item(items.first()->row(), 1)->text();
    }
    QString detailName() const { return child<QLabel>("accountNameValue")->text(); }

    QTableWidget* table = nullptr;
    int announced = 0;
};

} // namespace

TEST_F(AccountsTabManager, StoredAccountsAreListedAndALinkSelectsItsRow)
{
    storeTwitterAccounts({{"11", "zora"}, {"12", "adam"}});
    open();
    // Listed from the settings at once, by name.
    EXPECT_EQ(rows(), (QStringList{"adam", "zora"}));
    // Both link from their stored tokens; each stored link selects its row,
    // the last one ("zora", loaded after "adam") stays selected.
    ASSERT_TRUE(waitUntil([&] { return announced == 2; }));
    EXPECT_EQ(rows(), (QStringList{"adam", "zora"}));
    EXPECT_EQ(selected(), QStringLiteral("zora"));
    EXPECT_EQ(detailName(), QStringLiteral("zora"));
    EXPECT_FALSE(child<QWidget>("addAccountExplanationLabel")->isVisible());
    EXPECT_TRUE(child<QPushButton>("minusAccountButton")->isEnabled());

    // A relink (an action's authorisation error) selects the relinked row.
    AccountMgr* manager = AccountMgr::instance();
    manager->DoRelinkAccount(AccountTypeTwitter, QVariant(), QStringLiteral("12"),
                             manager->FindAccount(AccountTypeTwitter, QStringLiteral("12")));
    ASSERT_TRUE(waitUntil([&] { return announced == 3; }));
    EXPECT_EQ(rows(), (QStringList{"adam", "zora"}));
    EXPECT_EQ(selected(), QStringLiteral("adam"));
    EXPECT_EQ(detailName(), QStringLiteral("adam"));
    ASSERT_TRUE(waitUntil([&] { return !manager->SavesUnderWay(); }));
    EXPECT_EQ(storedTwitterIds(), (QStringList{"11", "12"}));
}

TEST_F(AccountsTabManager, RemovalRewritesTheSettingsAndDeletesTheCredential)
{
    storeTwitterAccounts({{"11", "zora"}, {"12", "adam"}});
    open();
    ASSERT_TRUE(waitUntil([&] { return announced == 2; }));
    ASSERT_FALSE(KTXCredentialStore::GetPasswordWithServerAndUserName("twitter.com", "11", "").empty());
    table->selectRow(rows().indexOf(QStringLiteral("zora")));
    table->setFocus();
    {
        ModalAnswer answer([](QWidget* box) {
            if (auto* messageBox = qobject_cast<QMessageBox*>(box))
                messageBox->button(QMessageBox::Yes)->click();
        });
        QTest::keyClick(dialog, Qt::Key_Delete);
        EXPECT_TRUE(answer.answered());
    }
    EXPECT_EQ(rows(), QStringList{"adam"});
    // Saved in the background: the list, then the credential goes.
    ASSERT_TRUE(waitUntil([] { return !AccountMgr::instance()->SavesUnderWay(); }));
    EXPECT_EQ(storedTwitterIds(), QStringList{"12"});
    EXPECT_TRUE(KTXCredentialStore::GetPasswordWithServerAndUserName("twitter.com", "11", "").empty());
    EXPECT_FALSE(KTXCredentialStore::GetPasswordWithServerAndUserName("twitter.com", "12", "").empty());
    AccountMgr* manager = AccountMgr::instance();
    EXPECT_EQ(manager->FindAccount(AccountTypeTwitter, QStringLiteral("11")), nullptr);
    // The removed account's instance stays until the type's instances are
    // made again; the removal itself is not announced.
    EXPECT_NE(manager->FindServiceInstance(AccountTypeTwitter, QStringLiteral("11")), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(announced, 2);

    // The next start finds what the removal left.
    delete dialog;
    dialog = nullptr;
    AccountMgr::DeleteInstance();
    announced = 0;
    open();
    EXPECT_EQ(rows(), QStringList{"adam"});
}
