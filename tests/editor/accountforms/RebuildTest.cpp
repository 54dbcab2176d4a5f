// A Streamlabs account signed in fresh in the desktop's browser (a stand-in
// that follows the local authorization server's sign-in page) while a
// Streamlabs form is open: the key grid builds the form anew, the new
// account is listed and shown as current, the key keeps its own account.
#include "AccountFormsSupport.h"

#include "actions/integrations/KA_Streamlabs.h"
#include "editor/forms/Form4.h"
#include "gui/KTXComboBox.h"
#include "services/AccountMgr.h"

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

} // namespace
