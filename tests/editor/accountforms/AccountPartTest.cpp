// The account chooser of the service-key forms, through the Streamlabs form
// opened by the key grid's factory, with accounts linked by the real account
// manager from stored tokens: the entries and their order, "No Accounts",
// the first account adopted and saved, the stored account shown, "Add
// Account", a pick, a removed account, two accounts of one name. Then the
// character counter on a small form of its own, and the message field's
// Tab modes.
#include "AccountFormsSupport.h"

#include "actions/integrations/KA_Streamlabs.h"
#include "editor/DetailView.h"
#include "editor/forms/AccountFormPart.h"
#include "editor/forms/DetailViewForm.h"
#include "editor/forms/Form4.h"
#include "editor/forms/FormTextEdit.h"
#include "gui/KTXComboBox.h"
#include "preferences/Preference.h"
#include "services/AccountMgr.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

using namespace accountformstest;
using actionformstest::menuEntries;
using actionformstest::pickFromPopup;

namespace {

const Seed kAlice{QStringLiteral("101"), QStringLiteral("Alice"), QStringLiteral("alice-tok")};
const Seed kCarol{QStringLiteral("202"), QStringLiteral("Carol"), QStringLiteral("carol-tok")};
const Seed kBob{QStringLiteral("303"), QStringLiteral("bob"), QStringLiteral("bob-tok")}; // lower case sorts last

std::string withAccount(const QString& id)
{
    return R"({"accountId":")" + id.toStdString() + R"("})";
}

class AccountPart : public AccountFormsTest
{
protected:
    void TearDown() override
    {
        delete Preference::GetInstance();
        AccountFormsTest::TearDown();
    }

    Form4* openForm4(int column, int row)
    {
        open(column, row);
        return openAs<Form4>();
    }
    KA_Streamlabs* streamlabsAt(int column, int row) const
    {
        return dynamic_cast<KA_Streamlabs*>(actionAt(column, row));
    }
};

TEST_F(AccountPart, WithoutAccountsNoAccountsIsCurrentAndAddAccountComesBackToIt)
{
    start({});
    showPage(std::string("{") + R"("0,0":)" + streamlabsKey("alert.skip") + "}");
    Form4* form = openForm4(0, 0);
    ASSERT_NE(form, nullptr);
    KTXComboBox* combo = form->ui().cb_account;
    EXPECT_EQ(menuEntries(combo), QStringList({"No Accounts", "-", "Add Account"}));
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->currentText(), "No Accounts");
    EXPECT_TRUE(streamlabsAt(0, 0)->accountId().isEmpty());
    EXPECT_EQ(form->accountType(), AccountTypeStreamlabs);

    // "Add Account" without a preferences dialog: nothing opens, the combo
    // is back on "No Accounts".
    ASSERT_TRUE(pickFromPopup(combo, 2));
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(openForm(), form);
    EXPECT_TRUE(streamlabsAt(0, 0)->accountId().isEmpty());
}

TEST_F(AccountPart, EntriesInTheManagersOrderStoredAccountShownFirstOneAdoptedAndSaved)
{
    start({kBob, kCarol, kAlice});
    showPage(std::string("{") +                                               //
             R"("0,0":)" + streamlabsKey("alert.skip") +                      // no account yet
             R"(,"1,0":)" + streamlabsKey("alert.skip", withAccount("202")) + //
             R"(,"2,0":)" + streamlabsKey("alert.skip", withAccount("999")) + // no longer linked
             "}");
    const struct
    {
        int column;
        const char* storedAfter; // the action's account once the form is open
        const char* current;     // the entry shown ("" for none)
        bool saved;              // the manifest holds storedAfter
    } cases[] = {
        {0, "101", "Alice", true}, {1, "202", "Carol", true}, {2, "999", "", false}, // kept, nothing current
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        Form4* form = openForm4(c.column, 0);
        ASSERT_NE(form, nullptr);
        KTXComboBox* combo = form->ui().cb_account;
        // Sorted by display name, upper case before lower case.
        EXPECT_EQ(menuEntries(combo), QStringList({"Alice", "Carol", "bob", "-", "Add Account"}));
        EXPECT_EQ(combo->itemData(0).toString(), "101");
        EXPECT_EQ(combo->itemData(2).toString(), "303");
        EXPECT_FALSE(combo->itemData(4).isValid());
        EXPECT_EQ(streamlabsAt(c.column, 0)->accountId(), c.storedAfter);
        EXPECT_EQ(combo->currentText(), c.current);
        if (!*c.current) {
            EXPECT_EQ(combo->currentIndex(), -1);
        }
        const nlohmann::json settings = saved(c.column, 0);
        if (c.saved) {
            EXPECT_EQ(settings.value("accountId", ""), c.storedAfter);
        }
    }
}

TEST_F(AccountPart, AddAccountOpensTheAccountsTabAndLeavesFormAndActionAsTheyWere)
{
    start({kAlice, kCarol});
    showPage(std::string("{") + R"("0,0":)" + streamlabsKey("alert.skip", withAccount("101")) + "}");
    Preference* dialog = Preference::CreateInstance(nullptr);
    dialog->ShowAtTab(0);
    dialog->hide();
    auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    ASSERT_NE(tabs, nullptr);

    Form4* form = openForm4(0, 0);
    ASSERT_NE(form, nullptr);
    KTXComboBox* combo = form->ui().cb_account;
    ASSERT_EQ(combo->currentText(), "Alice");
    const std::string before = actionformstest::manifestBytes(*store, "A");
    ASSERT_TRUE(pickFromPopup(combo, combo->count() - 1));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(openForm(), form);
    EXPECT_EQ(combo->currentIndex(), combo->count() - 3); // the last account
    EXPECT_EQ(combo->currentText(), "Carol");
    EXPECT_EQ(streamlabsAt(0, 0)->accountId(), "101");
    EXPECT_EQ(actionformstest::manifestBytes(*store, "A"), before);
}

TEST_F(AccountPart, APickIsStoredAndSavedARemovedAccountStaysListedAndChangesNothing)
{
    start({kAlice, kCarol});
    showPage(std::string("{") + R"("0,0":)" + streamlabsKey("alert.skip", withAccount("101")) + "}");
    Form4* form = openForm4(0, 0);
    ASSERT_NE(form, nullptr);
    QSignalSpy redraws(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    KTXComboBox* combo = form->ui().cb_account;

    ASSERT_TRUE(pickFromPopup(combo, 1));
    EXPECT_EQ(streamlabsAt(0, 0)->accountId(), "202");
    EXPECT_EQ(saved(0, 0).value("accountId", ""), "202");
    EXPECT_EQ(redraws.count(), 0);

    // Alice goes in the preferences: the open form keeps listing her, and
    // picking her changes nothing.
    accounts->RemoveAccount(accounts->FindAccount(AccountTypeStreamlabs, kAlice.id));
    settle();
    EXPECT_EQ(openForm(), form);
    EXPECT_EQ(menuEntries(combo), QStringList({"Alice", "Carol", "-", "Add Account"}));
    const std::string before = actionformstest::manifestBytes(*store, "A");
    ASSERT_TRUE(pickFromPopup(combo, 0));
    EXPECT_EQ(streamlabsAt(0, 0)->accountId(), "202");
    EXPECT_EQ(actionformstest::manifestBytes(*store, "A"), before);
}

TEST_F(AccountPart, TwoAccountsOfOneNameShowTheFirstListedWhicheverIsStored)
{
    const Seed first{QStringLiteral("11"), QStringLiteral("Sam"), QStringLiteral("sam-1")};
    const Seed second{QStringLiteral("12"), QStringLiteral("Sam"), QStringLiteral("sam-2")};
    start({first, second});
    showPage(std::string("{") +                                                   //
             R"("0,0":)" + streamlabsKey("alert.skip", withAccount(first.id)) +   //
             R"(,"1,0":)" + streamlabsKey("alert.skip", withAccount(second.id)) + //
             "}");
    for (int column : {0, 1}) {
        SCOPED_TRACE(column);
        Form4* form = openForm4(column, 0);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(menuEntries(form->ui().cb_account), QStringList({"Sam", "Sam", "-", "Add Account"}));
        EXPECT_EQ(form->ui().cb_account->currentIndex(), 0);
        // What the key stores stays as it was.
        EXPECT_EQ(streamlabsAt(column, 0)->accountId(), column == 0 ? first.id : second.id);
    }
}

// A form with nothing but a message field and its counter, as the chat and
// tweet forms use them.
class CounterForm : public DetailViewForm
{
public:
    CounterForm(int limit) : DetailViewForm(nullptr, KTXKeyPosition{0, 0}, nullptr), mLimit(limit)
    {
        auto* layout = new QVBoxLayout(this);
        field = new FormTextEdit(this);
        counter = new QLabel(this);
        layout->addWidget(field);
        layout->addWidget(counter);
        part = new AccountFormPart(this, nullptr, 0, "CounterForm", nullptr);
        connect(field, &QTextEdit::textChanged, this,
                [this] { stored = part->updateCounter(counter, field->toPlainText(), mLimit); });
    }

    FormTextEdit* field;
    QLabel* counter;
    AccountFormPart* part;
    QString stored;

private:
    int mLimit;
};

TEST(AccountCounter, CountsCodeUnitsShowsRedAboveTheLimitNeverCutsTheFieldNorAPair)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // two code units
    const struct
    {
        const char* name;
        QString typed;
        QString label;
        QString stored;
    } cases[] = {
        {"at the limit", "abcde", "5 / 5", "abcde"},
        {"one over", "abcdef", R"(<font color="red">6</font> / 5)", "abcde"},
        {"a pair ending at the limit", "abc" + smile, "5 / 5", "abc" + smile},
        {"a pair across the limit", "abcd" + smile, R"(<font color="red">6</font> / 5)", "abcd"},
        {"empty", "", "0 / 5", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CounterForm form(5);
        form.show();
        for (const QChar ch : c.typed) {
            if (ch.isLowSurrogate())
                continue;
            const QString text = ch.isHighSurrogate() ? smile : QString(ch);
            QTest::sendKeyEvent(QTest::Click, form.field, Qt::Key_unknown, text, Qt::NoModifier);
        }
        if (c.typed.isEmpty())
            form.field->setPlainText(QString());
        EXPECT_EQ(form.field->toPlainText(), c.typed); // never shortened
        EXPECT_EQ(form.counter->text(), c.label);
        EXPECT_EQ(form.stored, c.stored);
        EXPECT_EQ(detailview::cutToLimit(c.typed, 5), c.stored);
    }
}

TEST(MessageField, TabIsTakenTypedOrMovesTheFocusByMode)
{
    const struct
    {
        const char* name;
        bool typesTab;
        bool changesFocus;
        QString text;
    } cases[] = {
        {"default: taken", false, false, "ab"},
        {"typed into the text", true, false, "a\tb"},
        {"moves the focus", false, true, "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* field = new FormTextEdit(&window);
        auto* next = new QLineEdit(&window);
        layout->addWidget(field);
        layout->addWidget(next);
        field->setTypesTab(c.typesTab);
        field->setTabChangesFocus(c.changesFocus);
        window.show();
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("a"));
        QTest::keyClick(field, Qt::Key_Tab);
        EXPECT_EQ(window.focusWidget() == next, c.changesFocus);
        field->moveCursor(QTextCursor::End);
        QTest::keyClicks(field, QStringLiteral("b"));
        EXPECT_EQ(field->toPlainText(), c.text);
    }
}

} // namespace
