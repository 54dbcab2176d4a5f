// The program's yes/no question: its buttons, answers, check box and width.
#include "gui/StyledMessageBox.h"
#include "resources/TPResources.h"
#include "support/ModalAnswer.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The fixture shares its name with the subject under test and serves as the suite name.
// TPResources_Init runs before each test, hence several times in one process, and has to bear
// being repeated.
class StyledMessageBox : public ::testing::Test
{
protected:
    void SetUp() override { TPResources_Init(); }
};

TEST_F(StyledMessageBox, ButtonsLookAndTitle)
{
    // The accept label belongs to Yes and the reject label to No, and an empty label leaves its
    // button out. rejectIsDefault moves the default to No only when there is such a button: "OK"
    // alone keeps Yes even with the flag set, and "Close" alone has no default.
    const struct
    {
        const char* accept;
        const char* reject;
        bool rejectIsDefault;
        QList<QMessageBox::StandardButton> buttons;
        QMessageBox::StandardButton defaultButton;
    } cases[] = {
        {"Delete", "Cancel", false, {QMessageBox::Yes, QMessageBox::No}, QMessageBox::Yes},
        {"Delete", "Cancel", true, {QMessageBox::Yes, QMessageBox::No}, QMessageBox::No},
        {"OK", "", false, {QMessageBox::Yes}, QMessageBox::Yes},
        {"OK", "", true, {QMessageBox::Yes}, QMessageBox::Yes},
        {"", "Close", false, {QMessageBox::No}, QMessageBox::NoButton},
        {"", "", false, {}, QMessageBox::NoButton},
        {"", "", true, {}, QMessageBox::NoButton},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.accept << "/" << c.reject << " " << c.rejectIsDefault);
        // The box is made without a parent, so the test owns it and has to delete it.
        std::unique_ptr<QMessageBox> box(
            createStyledMessageBox("Delete the profile?", "", c.accept, c.reject, c.rejectIsDefault));
        EXPECT_EQ(box->parent(), nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Tessaly Pad"));
        EXPECT_EQ(box->text(), QStringLiteral("Delete the profile?"));
        EXPECT_FALSE(box->iconPixmap().isNull());
        // The whole set of flags is compared, so an added close button or system menu hint would
        // fail here.
        EXPECT_EQ(box->windowFlags(), Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
        // The count together with the lookup of each expected button shows that there are no
        // others.
        ASSERT_EQ(box->buttons().size(), c.buttons.size());
        for (QMessageBox::StandardButton which : c.buttons) {
            QAbstractButton* button = box->button(which);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), QString::fromLatin1(which == QMessageBox::Yes ? c.accept : c.reject));
            // Short labels such as "OK" must not shrink the button below this width.
            EXPECT_GE(button->minimumWidth(), 80);
        }
        // For NoButton the lookup returns null, so those cases expect the box to have no default
        // button.
        EXPECT_EQ(box->defaultButton(), box->button(c.defaultButton));
        if (box->button(QMessageBox::No)) {
            EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::No));
        }
    }
}

TEST_F(StyledMessageBox, AnswersByKey)
{
    // Return presses the default button and Escape the escape button. With rejectIsDefault both
    // lead to No, so a hasty key press changes nothing.
    const struct
    {
        const char* accept;
        const char* reject;
        bool rejectIsDefault;
        Qt::Key key;
        int result;
    } cases[] = {
        {"Yes", "No", false, Qt::Key_Return, QMessageBox::Yes}, {"Yes", "No", false, Qt::Key_Escape, QMessageBox::No},
        {"Yes", "No", true, Qt::Key_Return, QMessageBox::No}, // Enter does not confirm
        {"Yes", "No", true, Qt::Key_Escape, QMessageBox::No},   {"OK", "", false, Qt::Key_Return, QMessageBox::Yes},
        {"OK", "", false, Qt::Key_Escape, QMessageBox::Yes}, // the only button is the escape button too
        {"", "Close", false, Qt::Key_Escape, QMessageBox::No},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.accept << "/" << c.reject << " " << c.rejectIsDefault << " key " << c.key);
        // The answer has to be arranged before the call, because showStyledMessageBox returns only
        // when the box has been answered.
        ModalAnswer answer(ModalAnswer::pressKey(c.key));
        const int result =
            showStyledMessageBox("Remove the account?", "", c.accept, c.reject, false, "", nullptr, c.rejectIsDefault);
        // Shows that the result came from the key and not from a box that ended by itself.
        EXPECT_TRUE(answer.answered());
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(StyledMessageBox, CheckBoxOnAcceptAndReject)
{
    // All four pairs of tick and button are tried, since the state of the check box is handed back
    // after a rejection as well as after an acceptance.
    const struct
    {
        bool tick;
        QMessageBox::StandardButton button;
    } cases[] = {
        {true, QMessageBox::Yes},
        {false, QMessageBox::Yes},
        {true, QMessageBox::No},
        {false, QMessageBox::No},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tick << " " << c.button);
        QString checkBoxText;
        // A failed ASSERT in here leaves only the lambda, and the box is then not clicked. The
        // text is copied out while the box is still open, for the comparison after the call.
        ModalAnswer answer([&](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_NE(box, nullptr);
            ASSERT_NE(box->checkBox(), nullptr);
            checkBoxText = box->checkBox()->text();
            box->checkBox()->setChecked(c.tick);
            box->button(c.button)->click();
        });
        // Starts as the opposite of the expected value, so a call that never writes it fails.
        bool ticked = !c.tick;
        const int result = showStyledMessageBox("Quit Tessaly Pad?", "The keys stop working.", "Quit", "Cancel", true,
                                                "Don't ask me again", &ticked, false);
        ASSERT_TRUE(answer.answered());
        EXPECT_EQ(result, c.button);
        EXPECT_EQ(ticked, c.tick);
        EXPECT_EQ(checkBoxText, QStringLiteral("Don't ask me again"));
    }
    // No place for the answer: asked all the same.
    ModalAnswer answer(ModalAnswer::pressKey(Qt::Key_Return));
    // The check box is asked for but there is nowhere to store its state: the null pointer must
    // not be written through, and Return still gives the default, Yes.
    EXPECT_EQ(showStyledMessageBox("Quit?", "", "Quit", "Cancel", true, "Don't ask me again", nullptr, false),
              QMessageBox::Yes);
    EXPECT_TRUE(answer.answered());
}

// The informative text widens the box up to 500 pixels, not further.
TEST_F(StyledMessageBox, LongInformativeTextWidensUpToTheLimit)
{
    // The four boxes differ only in their informative text, so a difference in width can come from
    // nothing else.
    std::unique_ptr<QMessageBox> plain(createStyledMessageBox("Import?", "", "Yes", "No", false));
    const QString some = QStringLiteral("The profile replaces the keys of this page.");
    std::unique_ptr<QMessageBox> medium(createStyledMessageBox("Import?", some, "Yes", "No", false));
    std::unique_ptr<QMessageBox> longer(createStyledMessageBox("Import?", some.repeated(4), "Yes", "No", false));
    std::unique_ptr<QMessageBox> longest(createStyledMessageBox("Import?", some.repeated(40), "Yes", "No", false));
    // The widths are compared only after showing, when the layout has been applied.
    for (QMessageBox* box : {plain.get(), medium.get(), longer.get(), longest.get()})
        box->show();
    EXPECT_GT(medium->width(), plain->width());
    EXPECT_GT(longer->width(), medium->width());
    EXPECT_LE(longer->width(), 500);
    // A text far longer: the spacer stays within the limit (the box's own
    // label may still ask for more, up to what the screen allows).
    for (QMessageBox* box : {plain.get(), medium.get(), longer.get(), longest.get()}) {
        // Relies on QMessageBox laying itself out in a grid, which is a detail of Qt; the ASSERT
        // stops the test if that changes.
        auto* grid = qobject_cast<QGridLayout*>(box->layout());
        ASSERT_NE(grid, nullptr);
        // The spacer is expected to be the item added last. spacerItem() returns null for a widget
        // or a nested layout, which the next line catches.
        QSpacerItem* spacer = grid->itemAt(grid->count() - 1)->spacerItem();
        ASSERT_NE(spacer, nullptr);
        EXPECT_LE(spacer->sizeHint().width(), 500);
        // Zero is fine for a box that needs no widening; a negative width is not.
        EXPECT_GE(spacer->sizeHint().width(), 0);
    }
    // The spacer sits in a row of its own below the box's rows.
    auto* grid = qobject_cast<QGridLayout*>(longest->layout());
    ASSERT_NE(grid, nullptr);
    QLayoutItem* last = grid->itemAt(grid->count() - 1);
    ASSERT_NE(last->spacerItem(), nullptr);
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(grid->count() - 1, &row, &column, &rowSpan, &columnSpan);
    EXPECT_EQ(row, grid->rowCount() - 1);
    // Spanning all columns lets the spacer widen the box as a whole instead of stretching a single
    // column.
    EXPECT_EQ(columnSpan, grid->columnCount());
}

} // namespace
