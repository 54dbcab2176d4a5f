// A Streamlabs account signed in fresh through the real sign-in window (on
// the suite's private X server, against the local authorization server)
// while a Streamlabs form is open: the key grid builds the form anew, the new
// account is listed and shown as current, the key keeps its own account.
#include "AccountFormsSupport.h"

#include "actions/integrations/KA_Streamlabs.h"
#include "editor/forms/Form4.h"
#include "gui/KTXComboBox.h"
#include "services/AccountMgr.h"
#include "services/oauth/KTXOAuthWebWindow.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

using namespace accountformstest;
using actionformstest::menuEntries;

namespace {

const Seed kAlice{QStringLiteral("101"), QStringLiteral("Alice"), QStringLiteral("alice-tok")};
// The identity the server gives the first token of a fresh sign-in.
const Seed kZoe{QStringLiteral("404"), QStringLiteral("Zoe"), QStringLiteral("access-1")};

bool signInWindowShown()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<KTXOAuthWebWindow*>(widget) && widget->isVisible())
            return true;
    }
    return false;
}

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

    // Watched every 20 ms, also inside the window's own event loop.
    bool windowSeen = false;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] { windowSeen = windowSeen || signInWindowShown(); });
    watch.start();
    const int updatesBefore = updates.size();
    accounts->DoLinkNewAccount(AccountTypeStreamlabs, QVariant(), QString(), nullptr);
    ASSERT_TRUE(waitFor([&] { return updates.size() > updatesBefore; }, std::chrono::milliseconds(60000)))
        << oauth->lastTokenProblem().toStdString();
    watch.stop();
    EXPECT_TRUE(windowSeen);
    EXPECT_EQ(updates.last(), qMakePair(kZoe.id, kZoe.name));
    settle();

    // The old form is gone, a new one edits the same key.
    EXPECT_TRUE(before.isNull());
    Form4* after = openAs<Form4>();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->action(), actionAt(0, 0));
    KTXComboBox* combo = after->ui().cb_account;
    EXPECT_EQ(menuEntries(combo), QStringList({"Alice", "Zoe", "-", "Add Account"}));
    EXPECT_EQ(combo->currentText(), "Zoe");
    auto* key = dynamic_cast<KA_Streamlabs*>(actionAt(0, 0));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->accountId(), kAlice.id);
    EXPECT_EQ(saved(0, 0).value("accountId", ""), "101");
}

} // namespace
