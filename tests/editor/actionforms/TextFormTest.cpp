// The text form: the limit max("text_characters_limit", 200) with the
// setting absent, 100, 200 and 500, the counter (red above the limit) while
// keys are typed into the real field, the stored text cut at the limit
// (never inside a surrogate pair) in the saved manifest while the field
// keeps everything, stored text over the limit or with tags on opening,
// plain-text pastes, the check box, Tab, and a form no grid model holds.
#include "ActionFormsTestSupport.h"

#include "actions/KA_Text.h"
#include "actions/KTXActionCreator.h"
#include "actions/KTXActionsGridViewModel.h"
#include "editor/DetailView.h"
#include "editor/forms/FormTextAction.h"
#include "editor/forms/FormTextEdit.h"
#include "foundation/Settings.h"
#include "gui/ClickLabel.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace formstest;
using namespace actionformstest;

namespace {

// Types, pastes and clicks in a real FormTextAction and compares the field, the action's
// pastedText and the manifest. The field keeps everything, while the other two hold the text cut
// to the limit; the counter gives the length in the field, so it can exceed what is stored. Typing
// needs an active window and a focused field: SetUp waits for the first, and focus sees to the
// second. The limit comes from the shared settings and has to be set before the form opens.
constexpr char kText[] = "com.korvain.tessalypad.system.text";

// A non-BMP character: two UTF-16 code units.
const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80");

// The settings go through the JSON library, which escapes quotes and backslashes, so the text can
// be passed as it is.
std::string textKey(const QString& text, bool enter = false)
{
    return actionstest::key(kText, "",
                            nlohmann::json{{"pastedText", text.toStdString()}, {"isSendingEnter", enter}}.dump());
}

// A negative limit removes the setting instead of storing the number, which is how the tests get
// the case of an absent setting.
void setLimit(int limit)
{
    if (limit < 0)
        g_settings->remove(QStringLiteral("text_characters_limit"));
    else
        g_settings->setValue(QStringLiteral("text_characters_limit"), limit);
}

// Only the length is put in red, the limit never: length 201 and limit 200 give a red "201"
// followed by a plain " / 200".
QString counter(int length, int limit, bool red)
{
    return red ? QStringLiteral("<font color=\"red\">%1</font> / %2").arg(length).arg(limit)
               : QStringLiteral("%1 / %2").arg(length).arg(limit);
}

class TextFormTest : public FormsTest
{
protected:
    void SetUp() override
    {
        FormsTest::SetUp();
        window->activateWindow();
        // A field can take the keyboard focus only in an active window; without this wait the
        // focus checks could fail by timing.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override
    {
        // The typing test ends with a limit of 500. Removing it here keeps it from reaching the
        // tests that count on 200.
        setLimit(-1);
        FormsTest::TearDown();
    }
    FormTextAction* form(int column = 0, int row = 0) { return qobject_cast<FormTextAction*>(open(column, row)); }
    QString storedText(int column = 0, int row = 0) const
    {
        // The default "?" keeps a missing text apart from a stored empty one.
        return QString::fromStdString(savedSettings(*store, "A", column, row).value("pastedText", std::string("?")));
    }
    // Gives the field the focus as a click does.
    static void focus(FormTextEdit* field)
    {
        QTest::mouseClick(field->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        ASSERT_TRUE(field->hasFocus());
        // The click puts the cursor near the top left of the text. The tests expect typed
        // characters after the existing ones, so it is moved to the end.
        field->moveCursor(QTextCursor::End);
    }
};

TEST_F(TextFormTest, TypingAcrossTheLimitTurnsTheCounterRedAndCutsTheStoredText)
{
    const struct
    {
        int setting; // -1: absent
        // The larger of the setting and 200: a setting of 100 still gives 200, and 500 gives 500.
        int limit;
    } cases[] = {{-1, 200}, {100, 200}, {200, 200}, {500, 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        setLimit(c.setting);
        // One character below the limit, so that the first key reaches it and the second crosses
        // it: with 500 the text grows from 499 to 500 and then to 501.
        const QString start(c.limit - 1, QLatin1Char('x'));
        showPage(std::string("{") + R"("0,0":)" + textKey(start) + "}");
        FormTextAction* f = form();
        ASSERT_NE(f, nullptr);
        ClickLabel* count = f->ui().lb_charNum;
        EXPECT_EQ(count->text(), counter(c.limit - 1, c.limit, false));
        focus(f->ui().te_msg);
        QTest::keyClicks(f->ui().te_msg, QStringLiteral("a"));
        // Exactly at the limit is not above it, so the counter stays plain and the whole text is
        // stored.
        EXPECT_EQ(count->text(), counter(c.limit, c.limit, false));
        EXPECT_EQ(storedText(), start + QStringLiteral("a"));
        QTest::keyClicks(f->ui().te_msg, QStringLiteral("b"));
        EXPECT_EQ(count->text(), counter(c.limit + 1, c.limit, true));
        EXPECT_EQ(f->ui().te_msg->toPlainText(), start + QStringLiteral("ab")); // the field keeps it all
        // The "b" is in the field alone; neither the manifest nor the action gets it.
        EXPECT_EQ(storedText(), start + QStringLiteral("a"));
        EXPECT_EQ(dynamic_cast<KA_Text*>(actionAt(0, 0))->pastedText, start + QStringLiteral("a"));
        // This removes the character that was never stored, so the stored text stays the same
        // while the counter loses its red.
        QTest::keyClick(f->ui().te_msg, Qt::Key_Backspace);
        EXPECT_EQ(count->text(), counter(c.limit, c.limit, false));
        EXPECT_EQ(storedText(), start + QStringLiteral("a"));
        // Empty: "0 / limit".
        f->ui().te_msg->selectAll();
        QTest::keyClick(f->ui().te_msg, Qt::Key_Delete);
        EXPECT_EQ(count->text(), counter(0, c.limit, false));
        EXPECT_EQ(storedText(), QString());
    }
}

TEST_F(TextFormTest, TheCutNeverSplitsACharacterOfTwoCodeUnits)
{
    // With 199 characters the limit of 200 falls between the two code units of the character added
    // next.
    const QString start(199, QLatin1Char('x'));
    showPage(std::string("{") + R"("0,0":)" + textKey(start) + "}");
    FormTextAction* f = form();
    ASSERT_NE(f, nullptr);
    focus(f->ui().te_msg);
    // As an input method delivers it: one key event with both code units.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, kEmoji);
    QApplication::sendEvent(f->ui().te_msg, &press);
    ASSERT_EQ(f->ui().te_msg->toPlainText(), start + kEmoji);
    // 199 + 2 = 201, so the counter is red although the field shows only 200 characters.
    EXPECT_EQ(f->ui().lb_charNum->text(), counter(201, 200, true)); // code units
    EXPECT_EQ(storedText(), start);                                 // not half the character
    // One Backspace removes both code units, which takes the length from 201 to 199 and not to
    // 200.
    QTest::keyClick(f->ui().te_msg, Qt::Key_Backspace);
    EXPECT_EQ(f->ui().lb_charNum->text(), counter(199, 200, false));

    const struct
    {
        QString text;
        int limit;
        QString cut;
    } cuts[] = {
        {QStringLiteral("abc"), 3, QStringLiteral("abc")},
        {QStringLiteral("abcd"), 3, QStringLiteral("abc")},
        {QStringLiteral("ab") + kEmoji, 3, QStringLiteral("ab")},
        {QStringLiteral("ab") + kEmoji, 4, QStringLiteral("ab") + kEmoji},
        {QStringLiteral("a") + kEmoji + QStringLiteral("b"), 3, QStringLiteral("a") + kEmoji},
        {kEmoji + kEmoji, 1, QString()},
    };
    // A cut that would end on the first half of a pair goes back by one unit. "ab" and the emoji
    // are 4 units: limit 3 leaves "ab" and limit 4 keeps everything. With limit 1, two emoji leave
    // an empty text.
    for (const auto& c : cuts)
        EXPECT_EQ(detailview::cutToLimit(c.text, c.limit), c.cut) << c.text.toStdString() << " " << c.limit;
    // A character outside the BMP counts as 2.
    f->ui().te_msg->clear();
    // The same event is sent again, now to an empty field, so the count is that of the character
    // alone.
    QApplication::sendEvent(f->ui().te_msg, &press);
    EXPECT_EQ(f->ui().lb_charNum->text(), counter(2, 200, false));
}

TEST_F(TextFormTest, OpeningStoresTheCutTextAndSavesWhileTheFieldShowsEverything)
{
    const QString longText = QString(240, QLatin1Char('y'));
    // The text holds tags and an entity that the field has to show literally. Read as rich text it
    // would come back as "bold & x".
    const QString tagged = QStringLiteral("<b>bold</b> &amp; <i>x</i>");
    showPage(std::string("{") + R"("0,0":)" + textKey(longText) + R"(,"1,0":)" + textKey(tagged, true) + R"(,"2,0":)" +
             textKey(QString()) + "}");
    const struct
    {
        int column;
        QString shown;
        QString stored;
        QString count;
        bool enter;
    } cases[] = {
        {0, longText, longText.left(200), counter(240, 200, true), false},
        {1, tagged, tagged, counter(tagged.size(), 200, false), true},
        {2, QString(), QString(), counter(0, 200, false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        // Spoilt before: opening saves even when nothing changes.
        writeFile(store->folderOf("A") + "/manifest.json", "{}");
        // Opening the form is itself a write here, as the form stores the text it has loaded after
        // cutting it.
        FormTextAction* f = form(c.column, 0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->ui().te_msg->toPlainText(), c.shown);
        EXPECT_EQ(f->ui().lb_charNum->text(), c.count);
        // The spoilt manifest holds no key, so the text read back was written by opening the form.
        // For column 0 it is the first 200 of the 240 characters.
        EXPECT_EQ(storedText(c.column, 0), c.stored);
        EXPECT_EQ(f->ui().chB_withReturn->isChecked(), c.enter);
        EXPECT_EQ(f->ui().te_msg->placeholderText(), QStringLiteral("Add text here."));
        EXPECT_EQ(f->ui().lb_text_status->text(), QStringLiteral("Text:"));
        EXPECT_EQ(f->ui().chB_withReturn->text(), QStringLiteral("Press Enter after message"));
        EXPECT_EQ(f->mRefreshButton, nullptr);
        EXPECT_TRUE(f->mStateButton0->isHidden());
    }
}

TEST_F(TextFormTest, PastesArePlainAndTheCheckBoxStoresEnter)
{
    showPage(std::string("{") + R"("0,0":)" + textKey(QString()) + "}");
    FormTextAction* f = form();
    ASSERT_NE(f, nullptr);
    QSignalSpy emitted(f, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    // The clipboard takes ownership of the data, so it is not deleted here.
    auto* mime = new QMimeData;
    mime->setHtml(QStringLiteral("<b>bold</b> <span style=\"color:red\">red</span>"));
    // The clipboard offers the same words as HTML and as plain text, and the field must take over
    // no formatting from the first.
    mime->setText(QStringLiteral("bold red"));
    QApplication::clipboard()->setMimeData(mime);
    focus(f->ui().te_msg);
    f->ui().te_msg->paste();
    // The plain text would read the same with the formatting kept, so the field's HTML is examined
    // as well.
    EXPECT_EQ(f->ui().te_msg->toPlainText(), QStringLiteral("bold red"));
    // No bold and no colour came with it.
    EXPECT_FALSE(f->ui().te_msg->toHtml().contains(QStringLiteral("font-weight:600")));
    EXPECT_FALSE(f->ui().te_msg->toHtml().contains(QStringLiteral("#ff0000")));
    EXPECT_EQ(storedText(), QStringLiteral("bold red"));

    // The key starts without Enter, so the first click checks the box and the second clears it.
    // The click goes near the left edge, where the box itself is, and not to the middle of the
    // label.
    for (const bool enter : {true, false}) {
        QTest::mouseClick(f->ui().chB_withReturn, Qt::LeftButton, Qt::NoModifier,
                          QPoint(8, f->ui().chB_withReturn->height() / 2));
        EXPECT_EQ(f->ui().chB_withReturn->isChecked(), enter);
        EXPECT_EQ(dynamic_cast<KA_Text*>(actionAt(0, 0))->isSendingEnter, enter);
        // The default is the opposite of the expected value, so a missing setting fails in both
        // rounds.
        EXPECT_EQ(savedSettings(*store, "A", 0, 0).value("isSendingEnter", !enter), enter);
    }
    EXPECT_EQ(emitted.count(), 0); // the key's picture does not show the text
}

TEST_F(TextFormTest, TabLeavesTheTextFieldWhileTheOtherFormFieldsKeepIt)
{
    showPage(std::string("{") + R"("0,0":)" + textKey(QStringLiteral("hi")) + "}");
    FormTextAction* f = form();
    ASSERT_NE(f, nullptr);
    focus(f->ui().te_msg);
    QTest::keyClick(f->ui().te_msg, Qt::Key_Tab);
    EXPECT_FALSE(f->ui().te_msg->hasFocus());
    // Tab only moves the focus; no tab character gets into the field or the stored text.
    EXPECT_EQ(f->ui().te_msg->toPlainText(), QStringLiteral("hi"));
    EXPECT_EQ(storedText(), QStringLiteral("hi"));
    // Another form field swallows Tab.
    FormTextEdit plain(window.get());
    // The field is a child of the window but lives on the stack. It is destroyed at the end of the
    // test, while the fixture still holds the window, and so leaves its parent in time.
    plain.show();
    plain.setFocus();
    ASSERT_TRUE(plain.hasFocus());
    QTest::keyClick(&plain, Qt::Key_Tab);
    EXPECT_TRUE(plain.hasFocus());
    // The focus stays, yet no tab character is inserted: the key has no effect at all.
    EXPECT_EQ(plain.toPlainText(), QString());
}

TEST_F(TextFormTest, AFormOfAnActionNoModelHoldsStaysBare)
{
    showPage("{}");
    std::unique_ptr<KTXAction> loose(KTXActionCreator::CreateActionWithDefaultSettings(kText, ""));
    // A text that is neither empty nor the typed one, so the checks below notice both a form that
    // loads it and a form that overwrites it.
    dynamic_cast<KA_Text*>(loose.get())->pastedText = QStringLiteral("kept");
    const std::string saved = manifestBytes(*store, "A");
    FormTextAction f(page(), {0, 0}, loose.get());
    EXPECT_EQ(f.ui().te_msg->toPlainText(), QString());
    // The counter is empty and not "0 / 200", as nothing was loaded.
    EXPECT_EQ(f.ui().lb_charNum->text(), QString());
    EXPECT_EQ(f.mHeaderLabel, nullptr);
    // Setting the text and the box from code sends the same change signals as a user's edit, so a
    // form that acted on them would alter the action or the manifest.
    f.ui().te_msg->setPlainText(QStringLiteral("typed"));
    f.ui().chB_withReturn->setChecked(true);
    EXPECT_EQ(dynamic_cast<KA_Text*>(loose.get())->pastedText, QStringLiteral("kept"));
    EXPECT_FALSE(dynamic_cast<KA_Text*>(loose.get())->isSendingEnter);
    EXPECT_EQ(manifestBytes(*store, "A"), saved);
}

} // namespace
