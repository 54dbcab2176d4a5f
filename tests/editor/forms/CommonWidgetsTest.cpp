// The common widgets of every property form, on the real forms: header,
// refresh and delete buttons, state dots, alignment buttons and the title
// with its cut, each change saved at once and emitted to the key grid.
#include "FormsTestSupport.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionCreator.h"
#include "actions/KTXActionsGridViewModel.h"
#include "editor/DetailView.h"
#include "editor/forms/Form.h"
#include "editor/forms/Form8.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

using namespace formstest;

namespace {

class CommonWidgetsTest : public FormsTest
{
protected:
    void SetUp() override
    {
        FormsTest::SetUp();
        // (0,0) a one-state probe; (1,0) a two-state probe in state 1;
        // (2,0) an OBS record key (two states, Form8).
        showPage(std::string("{") + R"("0,0":)" + actionstest::key(actionstest::kProbe, "one") + R"(,"1,0":)" +
                 actionstest::key(actionstest::kProbeTwoStates, "two", "{}", 1) + R"(,"2,0":)" +
                 actionstest::key("com.korvain.tessalypad.obs.record", "rec") + "}");
    }

    static QString manifestTitle(const nlohmann::json& key)
    {
        return QString::fromStdString(key["States"][0].value("Title", std::string()));
    }
};

TEST_F(CommonWidgetsTest, TheStreamingFormsShowTheCommonSetUnderTheirHeader)
{
    auto* form = qobject_cast<Form8*>(open(2, 0));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->mHeaderLabel->text(), QStringLiteral("Tests: Record"));
    EXPECT_EQ(form->mTitleEdit->toPlainText(), QStringLiteral("rec"));
    EXPECT_EQ(form->mTitleCaption->text(), QStringLiteral("Title:"));
    EXPECT_EQ(form->mRefreshButton, nullptr); // no refresh function
    EXPECT_FALSE(form->ui().pb_refresh->styleSheet().contains(QStringLiteral("image")));
    // The delete button with its pictures.
    const QString sheet = form->mDeleteButton->styleSheet();
    EXPECT_TRUE(sheet.startsWith(QStringLiteral("QPushButton {width: 20px; image: url(\":/images/delete_key_white")))
        << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(QStringLiteral("QPushButton:pressed { image: url(\":/images/delete_key_white_pressed")));
    EXPECT_TRUE(sheet.endsWith(QStringLiteral(" }")));
    EXPECT_EQ(form->mDeleteButton->toolTip(), QStringLiteral("Delete"));
    // Two states: both dots, the current one filled (OBS does not run, so
    // the record key is inactive: state 1).
    EXPECT_EQ(form->mAction->GetCurrentStateIndex(), 1);
    EXPECT_FALSE(form->mStateButton0->isHidden());
    EXPECT_FALSE(form->mStateButton1->isHidden());
    EXPECT_EQ(form->mStateButton0->styleSheet(), detailview::stateButtonStyleSheet(false));
    EXPECT_EQ(form->mStateButton1->styleSheet(), detailview::stateButtonStyleSheet(true));
    // The icon: a 76 x 76 thumbnail, no style sheet of its own.
    EXPECT_EQ(form->mIconLabel->size(), QSize(76, 76));
    EXPECT_TRUE(form->mIconLabel->styleSheet().isEmpty());
    EXPECT_FALSE(form->mIconLabel->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(form->mIconLabel->acceptDrops());
    EXPECT_FALSE(form->mTitleEdit->acceptDrops());
}

TEST_F(CommonWidgetsTest, TheStateDotsSwitchTheEditedStateOnlyForTwoStateActions)
{
    // One state: no dots, state 0 whatever is asked.
    PropertyInspectorBase* form = open(0, 0);
    EXPECT_TRUE(form->mStateButton0->isHidden());
    EXPECT_TRUE(form->mStateButton1->isHidden());
    detailview::selectState(form, 1);
    EXPECT_EQ(form->mEditedState, 0);

    // Two states: the form starts at the current state 1.
    form = open(2, 0);
    KTXAction* action = form->mAction;
    action->SetCurrentStateIndex(1);
    form = open(2, 0);
    EXPECT_EQ(form->mEditedState, 1);
    QSignalSpy emits(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    QTest::mouseClick(form->mStateButton0, Qt::LeftButton);
    EXPECT_EQ(form->mEditedState, 0);
    EXPECT_EQ(form->mStateButton0->styleSheet(), detailview::stateButtonStyleSheet(true));
    EXPECT_EQ(form->mStateButton1->styleSheet(), detailview::stateButtonStyleSheet(false));
    // The title is shown again, which emits; the state button itself emits
    // only for the current state.
    EXPECT_EQ(emits.count(), 1);
    emits.clear();
    QTest::mouseClick(form->mStateButton1, Qt::LeftButton);
    EXPECT_EQ(form->mEditedState, 1);
    EXPECT_EQ(emits.count(), 2);
    // Only the left button counts; the index wraps.
    QTest::mouseClick(form->mStateButton0, Qt::RightButton);
    EXPECT_EQ(form->mEditedState, 1);
    detailview::selectState(form, 4);
    EXPECT_EQ(form->mEditedState, 0);
    detailview::selectState(form, -1);
    EXPECT_EQ(form->mEditedState, 1);
}

TEST_F(CommonWidgetsTest, AlignmentButtonsStoreTheEditedStatesAlignment)
{
    PropertyInspectorBase* form = open(2, 0);
    // The form edits the key's current state (1: OBS does not run).
    const int current = form->mAction->GetCurrentStateIndex();
    const int other = 1 - current;
    // Bottom by default.
    EXPECT_FALSE(form->mAlignTopButton->isChecked());
    EXPECT_TRUE(form->mAlignBottomButton->isChecked());
    EXPECT_EQ(form->mAlignTopButton->toolTip(), QStringLiteral("Align Top"));
    EXPECT_EQ(form->mAlignTopButton->focusPolicy(), Qt::NoFocus);
    QSignalSpy emits(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    const struct
    {
        QAbstractButton* button;
        int code;
        const char* text;
    } cases[] = {{form->mAlignTopButton, 1, "top"},
                 {form->mAlignMiddleButton, 2, "middle"},
                 {form->mAlignBottomButton, 0, "bottom"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_TRUE(c.button->isChecked());
        EXPECT_EQ(form->mAlignTopButton->isChecked() + form->mAlignMiddleButton->isChecked() +
                      form->mAlignBottomButton->isChecked(),
                  1);
        EXPECT_EQ(form->mAction->GetTitleAlignment(current), c.code);
        EXPECT_EQ(savedKey(2, 0)["States"][current]["TitleAlignment"], c.text);
    }
    EXPECT_EQ(emits.count(), 3);

    // For the other state the value is stored but not emitted.
    detailview::selectState(form, other);
    emits.clear();
    QTest::mouseClick(form->mAlignTopButton, Qt::LeftButton);
    EXPECT_EQ(form->mAction->GetTitleAlignment(other), 1);
    EXPECT_EQ(form->mAction->GetTitleAlignment(current), 0);
    EXPECT_EQ(emits.count(), 0);
}

TEST_F(CommonWidgetsTest, TheTitleIsCutAtSixtyBytesToSixtyCharacters)
{
    const QString smile = QString::fromUcs4(U"\U0001F600"); // 4 bytes, a surrogate pair
    const struct
    {
        const char* name;
        QString typed;
        QString kept;
    } cases[] = {
        {"61 ASCII characters", QString(61, QLatin1Char('a')), QString(60, QLatin1Char('a'))},
        {"60 ASCII characters", QString(60, QLatin1Char('b')), QString(60, QLatin1Char('b'))},
        {"30 three-byte characters", QString(30, QChar(0x20AC)), QString(30, QChar(0x20AC))},
        {"16 four-byte characters", smile.repeated(16), smile.repeated(16)},
        {"61 characters ending in a pair", QString(59, QLatin1Char('c')) + smile + smile,
         QString(59, QLatin1Char('c')) + smile},
        {"empty", QString(), QString()},
    };
    PropertyInspectorBase* form = open(0, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form->mTitleEdit->setPlainText(c.typed);
        EXPECT_EQ(form->mTitleEdit->toPlainText(), c.kept);
        EXPECT_EQ(QString::fromStdString(form->mAction->GetTitle()), c.kept);
        EXPECT_EQ(manifestTitle(savedKey(0, 0)), c.kept);
        // Never half a surrogate pair.
        const QString text = form->mTitleEdit->toPlainText();
        EXPECT_FALSE(!text.isEmpty() && text.back().isHighSurrogate());
        if (text.size() == 60 && c.typed.size() > 60) {
            EXPECT_EQ(form->mTitleEdit->textCursor().position(), text.size()); // the cursor at the end
        }
    }
    EXPECT_EQ(detailview::cutTitle(QString(59, QLatin1Char('d')) + smile + smile).size(), 61);
}

TEST_F(CommonWidgetsTest, TypingSavesAtEveryChangeAndEmitsAlways)
{
    PropertyInspectorBase* form = open(1, 0); // edits state 1, the current one
    QSignalSpy emits(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    form->mTitleEdit->setFocus();
    form->mTitleEdit->moveCursor(QTextCursor::End);
    QTest::keyClicks(form->mTitleEdit, QStringLiteral("xy"));
    EXPECT_EQ(form->mTitleEdit->toPlainText(), QStringLiteral("twoxy"));
    EXPECT_EQ(manifestTitle(savedKey(1, 0)), QStringLiteral("twoxy"));
    EXPECT_EQ(emits.count(), 2);
    // Ctrl+Return and Alt+Return break the line; Return alone does not.
    QTest::keyClick(form->mTitleEdit, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(form->mTitleEdit, Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(manifestTitle(savedKey(1, 0)), QStringLiteral("twoxy\n\n"));

    // The same title again: emitted, not saved.
    const std::string path = store->folderOf("A") + "/manifest.json";
    writeFile(path, readFile(path) + " ");
    emits.clear();
    form->mTitleEdit->setPlainText(QStringLiteral("twoxy\n\n"));
    EXPECT_EQ(emits.count(), 1);
    EXPECT_EQ(readFile(path).back(), ' '); // untouched
}

TEST_F(CommonWidgetsTest, AFormWhoseActionNoModelShowsStaysBareAndSavesNothing)
{
    KTXAction* stray = KTXActionCreator::CreateActionWithDefaultSettings(actionstest::kProbe, "stray");
    const std::string before = readFile(store->folderOf("A") + "/manifest.json");
    {
        Form form(page(), {4, 2}, stray);
        EXPECT_EQ(form.gridModel(), nullptr);
        EXPECT_EQ(form.mTitleEdit, nullptr); // nothing bound
        form.saveProfile();
        EXPECT_FALSE(form.resetIconToDefault());
        form.applyImageFile(QString());
    }
    {
        Form form(page(), {0, 0}, nullptr);
        EXPECT_EQ(form.gridModel(), nullptr);
        EXPECT_EQ(form.action(), nullptr);
    }
    EXPECT_EQ(readFile(store->folderOf("A") + "/manifest.json"), before);
    delete stray;
}

} // namespace

namespace {

TEST(ShowPathInField, QuotesBlanksAndShowsOnlyTheFileNameWhenThePathDoesNotFit)
{
    QTextEdit field;
    field.resize(240, 30);
    const struct
    {
        const char* path;
        const char* shown;
    } cases[] = {
        {"/usr/bin/app", "/usr/bin/app"},
        {"/opt/my app/run", "\"/opt/my app/run\""},
        {"\"/opt/my app/run\"", "\"/opt/my app/run\""},
        {"/a/very/long/folder/name/that/does/not/fit/into/the/field/at/all/tool", "tool"},
        {"/a/very long/folder/name/that/does/not/fit/into/the/field/at/all/my tool", "my tool"},
        {"\"\"", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        field.setPlainText(QStringLiteral("old"));
        showPathInField(QString::fromUtf8(c.path), &field);
        EXPECT_EQ(field.toPlainText(), QString::fromUtf8(c.shown));
    }
    showPathInField(QStringLiteral("/x"), nullptr);
}

} // namespace
