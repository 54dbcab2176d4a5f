// The Accounts tab with accounts placed in the account manager: the table
// and its height, the detail pane (name and e-mail split, last error, web
// site; a stored Mixer account with the reason it does nothing), the
// services menu (no new Mixer account), selection by icon and by a new
// link, removal after the question.
#include "PreferencesTestSupport.h"

#include "services/AccountMgr.h"
#include "services/accounts/KTXAccounts.h"
#include "support/ModalAnswer.h"
#include "support/TestSupport.h"
#include "support/UrlRecorder.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using namespace preferencestest;

namespace {

KTXMixerAccount* addMixer(const QString& id, const QString& name, const QString& email = QString())
{
    auto account = std::make_unique<KTXMixerAccount>();
    account->userId = id;
    account->email = email;
    account->setDisplayName(name);
    KTXMixerAccount* held = account.get();
    AccountMgr::instance()->AddAccountForTesting(std::move(account));
    return held;
}

KTXTwitchAccount* addTwitch(const QString& id, const QString& name, const QString& email)
{
    auto account = std::make_unique<KTXTwitchAccount>();
    account->id = id;
    account->name = name;
    account->email = email;
    account->setDisplayName(name);
    KTXTwitchAccount* held = account.get();
    AccountMgr::instance()->AddAccountForTesting(std::move(account));
    return held;
}

KTXLiveChatAccount* addYouTube(const QString& address, const QString& name)
{
    auto account = std::make_unique<KTXLiveChatAccount>();
    account->userId = address;
    account->setDisplayName(name);
    KTXLiveChatAccount* held = account.get();
    AccountMgr::instance()->AddAccountForTesting(std::move(account));
    return held;
}

class AccountsTab : public PreferencesTest
{
protected:
    void open()
    {
        makeDialog();
        QMetaObject::invokeMethod(dialog, "ShowAccountsTab");
        table = child<QTableWidget>("tw_account");
    }

    bool shown(const char* name) const { return child<QWidget>(name)->isVisible(); }
    QString text(const char* name) const { return child<QLabel>(name)->text(); }

    QTableWidget* table = nullptr;
};

} // namespace

TEST(AccountNameAndEmail, SplitAsTheTabShowsThem)
{
    struct Case
    {
        const char* displayName;
        const char* emailValue;
        const char* name;
        const char* email;
    };
    const Case cases[] = {
        {"Ann", "ann@example.org", "Ann", "ann@example.org"},
        {"Ann (ann@example.org)", "ann@example.org", "Ann", "ann@example.org"},
        {"ann@example.org", "ann@example.org", "", "ann@example.org"},
        {"Ann", "ann_the_streamer", "Ann", ""},
        {"Ann (ann@example.org)", "", "Ann", "ann@example.org"},
        {"Ann (ann@example.org) extra", "", "Ann (ann@example.org) extra", ""},
        {"Ann (ANN@example.org)", "ann@example.org", "Ann (ANN@example.org)", "ann@example.org"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.displayName);
        QString name, email;
        Preference::SplitAccountNameAndEmail(QString::fromUtf8(c.displayName), QString::fromUtf8(c.emailValue), &name,
                                             &email);
        EXPECT_EQ(name, QString::fromUtf8(c.name));
        EXPECT_EQ(email, QString::fromUtf8(c.email));
    }
}

TEST_F(AccountsTab, WithoutAccountsOnlyTheInvitationShows)
{
    open();
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_TRUE(shown("addAccountExplanationLabel"));
    EXPECT_EQ(text("addAccountExplanationLabel"), QStringLiteral("Add an Account"));
    EXPECT_FALSE(child<QPushButton>("minusAccountButton")->isEnabled());
    EXPECT_TRUE(shown("selectAccountLabel"));
    for (const char* name : {"accountNameValue", "accountNameLabel", "accountEmailValue", "accountEmailLabel",
                             "accountLastErrorValue", "accountLastErrorLabel", "openWebsiteButton"})
        EXPECT_FALSE(shown(name)) << name;
}

TEST_F(AccountsTab, TableRowsInNameOrderAndItsHeight)
{
    for (int count : {9, 10}) {
        SCOPED_TRACE(count);
        AccountMgr::DeleteInstance();
        for (int i = count; i > 0; --i)
            addMixer(QString::number(i), QStringLiteral("Mixer %1").arg(i, 2, 10, QLatin1Char('0')));
        delete dialog;
        dialog = nullptr;
        open();
        ASSERT_EQ(table->rowCount(), count);
        EXPECT_EQ(table->height(), count == 9 ? 288 : 290);
        EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("Mixer 01"));
        EXPECT_EQ(table->rowHeight(0), 32);
        EXPECT_EQ(table->columnWidth(0), 40);
        EXPECT_EQ(table->columnWidth(1), 180);
        EXPECT_FALSE(table->item(0, 1)->flags() & Qt::ItemIsEditable);
        EXPECT_FALSE(shown("addAccountExplanationLabel"));
        auto* icon = qobject_cast<QPushButton*>(table->cellWidget(0, 0));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->property("AccountType").toInt(), 3);
        EXPECT_EQ(icon->property("UniqueIdentifier").toString(), QStringLiteral("1"));
        EXPECT_FALSE(icon->icon().isNull());
    }
    keepForReview(QStringLiteral("accounts-ten"));
}

TEST_F(AccountsTab, DetailsOfTheSelectedAccount)
{
    addYouTube(QStringLiteral("ann@example.org"), QStringLiteral("Ann (ann@example.org)"));
    KTXTwitchAccount* twitch = addTwitch(QStringLiteral("77"), QStringLiteral("Bob"), QStringLiteral("bob_plays"));
    twitch->setLastError(QStringLiteral("Daily Limit Exceeded. The quota will be reset at midnight."));
    KTXMixerAccount* mixer = addMixer(QStringLiteral("9"), QStringLiteral("Zed"), QStringLiteral("zed@example.org"));
    mixer->setLastError(QStringLiteral("NOT AUTHORIZED"));
    open();
    ASSERT_EQ(table->rowCount(), 3);

    table->selectRow(0);
    EXPECT_FALSE(shown("selectAccountLabel"));
    EXPECT_EQ(text("accountNameValue"), QStringLiteral("Ann"));
    EXPECT_EQ(text("accountEmailValue"), QStringLiteral("ann@example.org"));
    EXPECT_TRUE(shown("accountEmailLabel"));
    EXPECT_FALSE(shown("accountLastErrorLabel"));
    EXPECT_FALSE(shown("accountLastErrorValue"));
    EXPECT_EQ(child<QPushButton>("openWebsiteButton")->text(), QStringLiteral("Open YouTube"));
    EXPECT_TRUE(child<QPushButton>("minusAccountButton")->isEnabled());
    keepForReview(QStringLiteral("accounts-details"));

    table->selectRow(1);
    EXPECT_EQ(text("accountNameValue"), QStringLiteral("Bob"));
    EXPECT_FALSE(shown("accountEmailLabel"));
    EXPECT_TRUE(shown("accountLastErrorLabel"));
    EXPECT_EQ(text("accountLastErrorValue"), QStringLiteral("Daily Limit Exceeded."));

    UrlRecorder urls;
    QTest::mouseClick(child<QPushButton>("openWebsiteButton"), Qt::LeftButton);
    ASSERT_EQ(urls.urls().size(), 1);
    EXPECT_EQ(urls.urls().at(0), QUrl(QString::fromStdString(twitch->websiteUrl())));

    // A stored Mixer account: its name and address, the reason it does
    // nothing in place of its last error, and no button to the closed site.
    table->selectRow(2);
    EXPECT_EQ(text("accountNameValue"), QStringLiteral("Zed"));
    EXPECT_EQ(text("accountEmailValue"), QStringLiteral("zed@example.org"));
    EXPECT_TRUE(shown("accountLastErrorLabel"));
    EXPECT_EQ(text("accountLastErrorValue"), QStringLiteral("Mixer closed on 22 July 2020."));
    EXPECT_FALSE(shown("openWebsiteButton"));
    EXPECT_TRUE(child<QPushButton>("minusAccountButton")->isEnabled());

    // An account the manager no longer knows: an empty pane without the
    // invitation to select.
    AccountMgr::instance()->RemoveAccount(twitch);
    table->clearSelection();
    table->selectRow(1);
    EXPECT_FALSE(shown("selectAccountLabel"));
    EXPECT_FALSE(shown("accountNameValue"));
    EXPECT_FALSE(shown("openWebsiteButton"));
}

TEST_F(AccountsTab, ServicesMenuAsksTheManagerToLinkAndANewAccountIsSelected)
{
    open();
    QMenu* menu = child<QPushButton>("plusAccountButton")->menu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> entries = menu->actions();
    QStringList texts;
    for (QAction* entry : entries) {
        texts << entry->text();
        EXPECT_FALSE(entry->icon().isNull());
    }
    EXPECT_EQ(texts, (QStringList{"Mixer", "Streamlabs", "TipeeeStream", "Twitch", "Twitter", "YouTube"}));
    // Mixer keeps its place, but links no new account, and says why.
    for (QAction* entry : entries)
        EXPECT_EQ(entry->isEnabled(), entry->text() != QLatin1String("Mixer")) << entry->text().toStdString();
    EXPECT_EQ(entries.at(0)->toolTip(), QStringLiteral("Mixer closed on 22 July 2020."));
    EXPECT_TRUE(menu->toolTipsVisible());
    {
        LogCapture log;
        entries.at(0)->trigger();
        EXPECT_FALSE(log.contains("Link new account"));
        EXPECT_TRUE(log.contains("Mixer closed on 22 July 2020: no new account is linked"));
    }
    {
        LogCapture log;
        entries.at(3)->trigger();
        EXPECT_TRUE(log.contains("Link new account 5"));
    }
    {
        // A menu number outside 0 to 5 does nothing.
        LogCapture log;
        entries.at(0)->setData(6);
        entries.at(0)->trigger();
        EXPECT_FALSE(log.contains("Link new account"));
        EXPECT_TRUE(log.contains("Unknown service menu entry 6"));
    }

    // The manager reports the linked account: listed and selected.
    addMixer(QStringLiteral("1"), QStringLiteral("Zoe"));
    addMixer(QStringLiteral("2"), QStringLiteral("Al"));
    emit AccountMgr::instance()->didUpdateAccounts(AccountTypeMixer, QStringLiteral("1"), QStringLiteral("Zoe"), true);
    ASSERT_EQ(table->rowCount(), 2);
    ASSERT_EQ(table->selectedItems().size(), 1);
    EXPECT_EQ(table->selectedItems().at(0)->text(), QStringLiteral("Zoe"));
    EXPECT_EQ(text("accountNameValue"), QStringLiteral("Zoe"));

    // A click on the other row's icon selects that row.
    qobject_cast<QPushButton*>(table->cellWidget(0, 0))->click();
    ASSERT_EQ(table->selectedItems().size(), 1);
    EXPECT_EQ(table->selectedItems().at(0)->text(), QStringLiteral("Al"));
    EXPECT_EQ(text("accountNameValue"), QStringLiteral("Al"));
}

TEST_F(AccountsTab, DeleteKeyAsksBeforeRemovingTheSelectedAccount)
{
    addMixer(QStringLiteral("1"), QStringLiteral("Zoe"));
    open();
    table->selectRow(0);
    table->setFocus();

    QString informative;
    {
        ModalAnswer answer([&](QWidget* box) {
            if (auto* messageBox = qobject_cast<QMessageBox*>(box))
                informative = messageBox->informativeText();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        QTest::keyClick(dialog, Qt::Key_Delete);
        EXPECT_TRUE(answer.answered());
    }
    EXPECT_EQ(informative, QStringLiteral("Actions will no longer be able to access \"Zoe\"."));
    EXPECT_EQ(table->rowCount(), 1);
    EXPECT_NE(AccountMgr::instance()->FindAccount(AccountTypeMixer, QStringLiteral("1")), nullptr);

    {
        LogCapture log;
        ModalAnswer answer([](QWidget* box) {
            if (auto* messageBox = qobject_cast<QMessageBox*>(box))
                messageBox->button(QMessageBox::Yes)->click();
        });
        QTest::keyClick(dialog, Qt::Key_Backspace);
        EXPECT_TRUE(answer.answered());
        EXPECT_TRUE(log.contains("Remove account with embedded info: type->3,  uniqueID->1"));
    }
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(AccountMgr::instance()->FindAccount(AccountTypeMixer, QStringLiteral("1")), nullptr);
    EXPECT_TRUE(shown("addAccountExplanationLabel"));
    EXPECT_FALSE(child<QPushButton>("minusAccountButton")->isEnabled());
    EXPECT_TRUE(shown("selectAccountLabel"));
}
