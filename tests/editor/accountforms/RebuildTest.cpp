// A Streamlabs account signed in fresh in the desktop's browser (a stand-in
// that follows the local authorization server's sign-in page) while a
// Streamlabs form is open: the key grid builds the form anew, the new
// account is listed and shown as current, the key keeps its own account.
#include "AccountFormsSupport.h"

#include "actions/integrations/KA_Streamlabs.h"
#include "editor/forms/Form4.h"
#include "gui/KTXComboBox.h"
#include "services/AccountMgr.h"
#include "services/streamlabs/KTXStreamlabs.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

using namespace accountformstest;
using actionformstest::menuEntries;

namespace {

const Seed kAlice{QStringLiteral("101"), QStringLiteral("Alice"), QStringLiteral("alice-tok")};
// The identity the server gives the first token of a fresh sign-in.
const Seed kZoe{QStringLiteral("404"), QStringLiteral("Zoe"), QStringLiteral("access-1")};

class Rebuild : public AccountFormsTest
{
};

TEST_F(Rebuild, AnAccountSignedInWhileTheFormIsOpenIsListedAndShownTheKeyKeepsItsOwn)
{
    start({kAlice});
    tokens.insert(kZoe.token, kZoe);
    showPage(std::string("{") + R"("0,0":)" + streamlabsKey("alert.skip", R"({"accountId":"101"})") + "}");
    open(0, 0);
    QPointer<Form4> before = openAs<Form4>();
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(menuEntries(before->ui().cb_account), QStringList({"Alice", "-", "Add Account"}));

    // What the open form shows right after the key grid handled the new
    // account's announcement (this connection runs after the grid's). The
    // manager then links the type's accounts again, and each announcement
    // builds the form anew showing that account.
    bool announced = false;
    QPointer<Form4> rebuilt;
    QStringList listed;
    QString current;
    const QMetaObject::Connection link = QObject::connect(
        accounts, &AccountMgr::didUpdateAccounts, window.get(), [&](AccountType type, QString id, QString, bool) {
            if (announced || type != AccountTypeStreamlabs || id != kZoe.id)
                return;
            announced = true;
            rebuilt = openAs<Form4>();
            if (rebuilt) {
                listed = menuEntries(rebuilt->ui().cb_account);
                current = rebuilt->ui().cb_account->currentText();
            }
        });
    accounts->DoLinkNewAccount(AccountTypeStreamlabs, QVariant(), QString(), nullptr);
    const bool done = waitFor([&] { return announced; }, std::chrono::milliseconds(60000));
    QObject::disconnect(link);
    ASSERT_TRUE(done) << oauth->lastTokenProblem().toStdString();
    EXPECT_EQ(browser.opened().size(), 1);

    // The old form went, a new one edits the same key with the new account
    // listed and current.
    EXPECT_TRUE(before.isNull());
    ASSERT_FALSE(rebuilt.isNull());
    EXPECT_EQ(rebuilt->action(), actionAt(0, 0));
    EXPECT_EQ(listed, QStringList({"Alice", "Zoe", "-", "Add Account"}));
    EXPECT_EQ(current, "Zoe");

    // Once the relinks are over: still both listed, the key keeps its own.
    settle(500);
    Form4* after = openAs<Form4>();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(menuEntries(after->ui().cb_account), QStringList({"Alice", "Zoe", "-", "Add Account"}));
    auto* key = dynamic_cast<KA_Streamlabs*>(actionAt(0, 0));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->accountId(), kAlice.id);
    EXPECT_EQ(saved(0, 0).value("accountId", ""), "101");
}

// One sign-in of a new account: the service is asked once for the account's
// identity and once for its socket token, whose page the account's live
// instance opens, and the log tells of one link; the account that was
// linked before links its live instance again from its stored tokens.
TEST_F(Rebuild, ASignInAsksForTheIdentityAndTheSocketTokenOnceAndLogsOneLink)
{
    start({kAlice});
    tokens.insert(kZoe.token, kZoe);
    const QPointer<KTXStreamlabs> aliceBefore = serviceOf(kAlice);
    LogCapture log;
    const auto askedWith = [&](const char* path, const QString& token) {
        int count = 0;
        for (const FakeHttpRequest& request : http.requestsTo(QStringLiteral("/api/v2.0/") + QLatin1String(path)))
            count += request.header("authorization") == "Bearer " + token.toUtf8() ? 1 : 0;
        return count;
    };
    accounts->DoLinkNewAccount(AccountTypeStreamlabs, QVariant(), QString(), nullptr);
    // Until both accounts' live instances have their socket tokens and the
    // account manager has heard of the three links.
    ASSERT_TRUE(waitFor(
        [&] {
            const KTXStreamlabs* zoe = serviceOf(kZoe);
            const KTXStreamlabs* alice = serviceOf(kAlice);
            return zoe && !zoe->socketToken().isEmpty() && alice && alice != aliceBefore &&
                   !alice->socketToken().isEmpty() && log.LinesOf("AccountMgr::onAccountLinkingSucceeded").size() >= 3;
        },
        std::chrono::milliseconds(60000)))
        << oauth->lastTokenProblem().toStdString();
    settle(500);

    EXPECT_EQ(askedWith("user", kZoe.token), 1);
    EXPECT_EQ(askedWith("socket/token", kZoe.token), 1);
    EXPECT_EQ(askedWith("socket/token", kAlice.token), 2); // at the start, and for her new live instance
    EXPECT_EQ(log.LinesOf("AccountMgr::onAccountLinkingSucceeded").size(), 3u); // the link, two live instances
    size_t linked = 0;
    for (const LogCapture::Line& line : log.LinesOf("AccountMgr::onAccountLinkingSucceeded"))
        linked += line.message == "Account linked successfully" ? 1 : 0;
    EXPECT_EQ(linked, 1u);
    EXPECT_EQ(serviceOf(kZoe)->userId(), kZoe.id);
    EXPECT_EQ(browser.opened().size(), 1);
}

} // namespace
