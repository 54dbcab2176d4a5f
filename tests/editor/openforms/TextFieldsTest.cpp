// The forms' text fields: their signals, the taken Tab key, the styled
// context menu, and drops that insert text into a FormTextEdit but nothing
// into a PathFieldEdit.
#include "editor/forms/FormTextEdit.h"
#include "editor/forms/PathFieldEdit.h"

#include "gui/WidgetStyles.h"
#include "support/ModalAnswer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace {

// A window with the field under test and a line edit after it, so that a
// focus move away from the field would be seen.
struct FieldWindow
{
    explicit FieldWindow(bool pathField)
    {
        auto* layout = new QVBoxLayout(&window);
        field = pathField ? new PathFieldEdit(&window) : new FormTextEdit(&window);
        other = new QLineEdit(&window);
        layout->addWidget(field);
        layout->addWidget(other);
        window.resize(300, 120);
        window.show();
        window.activateWindow();
        ready = QTest::qWaitForWindowActive(&window);
    }

    QWidget window;
    FormTextEdit* field = nullptr;
    QLineEdit* other = nullptr;
    bool ready = false;
};

// Runs a drop on the field as the drag manager does: enter, move, drop.
// Whether the field accepted the entering drag and the drop.
struct DropResult
{
    bool enterAccepted = false;
    bool moveAccepted = false;
    bool dropAccepted = false;
};

DropResult dropOn(QWidget* field, QMimeData* data)
{
    DropResult result;
    QWidget* target = static_cast<QTextEdit*>(field)->viewport();
    const QPoint point(5, 5);
    QDragEnterEvent enter(point, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(target, &enter);
    result.enterAccepted = enter.isAccepted();
    QDragMoveEvent move(point, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    move.setAccepted(false);
    QApplication::sendEvent(target, &move);
    result.moveAccepted = move.isAccepted();
    QDropEvent drop(point, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    QApplication::sendEvent(target, &drop);
    result.dropAccepted = drop.isAccepted();
    return result;
}

class TextFieldsTest : public ::testing::TestWithParam<bool>
{
};

INSTANTIATE_TEST_SUITE_P(BothFields, TextFieldsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("PathFieldEdit") : std::string("FormTextEdit");
                         });

TEST_P(TextFieldsTest, TabIsTakenWithoutTextOrFocusMove)
{
    FieldWindow w(GetParam());
    ASSERT_TRUE(w.ready);
    w.field->setPlainText(QStringLiteral("abc"));
    w.field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return w.field->hasFocus(); }));
    w.field->moveCursor(QTextCursor::End);

    QTest::keyClick(w.field, Qt::Key_Tab);
    EXPECT_EQ(w.field->toPlainText(), QStringLiteral("abc"));
    EXPECT_TRUE(w.field->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), w.field);

    // Other keys still reach the field.
    QTest::keyClicks(w.field, QStringLiteral("d"));
    EXPECT_EQ(w.field->toPlainText(), QStringLiteral("abcd"));
}

TEST_P(TextFieldsTest, MouseAndResizeSignals)
{
    FieldWindow w(GetParam());
    ASSERT_TRUE(w.ready);
    QStringList order;
    QObject::connect(w.field, &FormTextEdit::mousePressed, [&] { order << QStringLiteral("pressed"); });
    QObject::connect(w.field, &FormTextEdit::mouseReleased, [&](FormTextEdit* te) {
        order << (te == w.field ? QStringLiteral("released(this)") : QStringLiteral("released(other)"));
    });
    QSignalSpy resized(w.field, &FormTextEdit::resized);

    QTest::mouseClick(w.field->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(order, (QStringList{QStringLiteral("pressed"), QStringLiteral("released(this)")}));

    // The signal comes before the field lays its text out for the new size.
    qreal layoutWidthAtSignal = -1;
    QObject::connect(w.field, &FormTextEdit::resized,
                     [&] { layoutWidthAtSignal = w.field->document()->pageSize().width(); });
    const qreal oldLayoutWidth = w.field->document()->pageSize().width();
    w.window.resize(420, 120);
    ASSERT_TRUE(waitUntil([&] { return resized.count() > 0; }));
    EXPECT_EQ(layoutWidthAtSignal, oldLayoutWidth);
    EXPECT_NE(w.field->document()->pageSize().width(), oldLayoutWidth);
}

TEST_P(TextFieldsTest, ContextMenuIsTheStandardOneInTheMenuStyleAndIsDeleted)
{
    FieldWindow w(GetParam());
    ASSERT_TRUE(w.ready);
    w.field->setPlainText(QStringLiteral("some text"));

    QMenu reference;
    applyMenuStyleSheet(&reference, false, false);

    QPointer<QMenu> seen;
    QString sheet;
    QStringList entries;
    ModalAnswer answer([&](QWidget* popup) {
        seen = qobject_cast<QMenu*>(popup);
        if (seen) {
            sheet = seen->styleSheet();
            for (QAction* action : seen->actions())
                if (!action->isSeparator())
                    entries << action->objectName();
        }
        popup->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), w.field->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(w.field->viewport(), &event);

    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(sheet, reference.styleSheet());
    EXPECT_TRUE(entries.contains(QStringLiteral("edit-copy"))); // the standard menu's entries
    EXPECT_TRUE(entries.contains(QStringLiteral("select-all")));
    EXPECT_TRUE(seen.isNull()); // deleted when it closed
}

TEST(FormTextEditTest, DropInsertsTheTextAndReportsTheEvent)
{
    FieldWindow w(false);
    ASSERT_TRUE(w.ready);
    w.field->setPlainText(QStringLiteral("ab"));
    QStringList order;
    QDropEvent* dropped = nullptr;
    QObject::connect(w.field, &FormTextEdit::dragEntered, [&] { order << QStringLiteral("entered"); });
    QObject::connect(w.field, &FormTextEdit::dropped, [&](QDropEvent* e) {
        order << QStringLiteral("dropped:") + w.field->toPlainText();
        dropped = e;
    });

    QMimeData data;
    data.setText(QStringLiteral("XY"));
    const DropResult result = dropOn(w.field, &data);
    EXPECT_TRUE(result.enterAccepted);
    EXPECT_TRUE(result.dropAccepted);
    ASSERT_NE(dropped, nullptr);
    // The signal comes before the text field inserts the text.
    EXPECT_EQ(order, (QStringList{QStringLiteral("entered"), QStringLiteral("dropped:ab")}));
    EXPECT_TRUE(w.field->toPlainText().contains(QStringLiteral("XY")));
}

TEST(FormTextEditTest, DragLeaveIsReported)
{
    FieldWindow w(false);
    ASSERT_TRUE(w.ready);
    QSignalSpy left(w.field, &FormTextEdit::dragLeaved);
    QMimeData data;
    data.setText(QStringLiteral("XY"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.field->viewport(), &enter);
    QDragLeaveEvent leave;
    QApplication::sendEvent(w.field->viewport(), &leave);
    EXPECT_EQ(left.count(), 1);
}

// Whatever a drop carries, a path field takes it and inserts nothing; the
// form learns of it through dropped().
TEST(PathFieldEditTest, DropsInsertNothing)
{
    struct Case
    {
        const char* name;
        std::function<void(QMimeData&)> fill;
    };
    const Case cases[] = {
        {"text", [](QMimeData& d) { d.setText(QStringLiteral("/tmp/typed")); }},
        {"files",
         [](QMimeData& d) {
             d.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")), QUrl::fromLocalFile("/tmp/c")});
         }},
        {"web link", [](QMimeData& d) { d.setUrls({QUrl(QStringLiteral("https://example.org/x"))}); }},
        {"files and text",
         [](QMimeData& d) {
             d.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a"))});
             d.setText(QStringLiteral("/tmp/a"));
         }},
        {"other data", [](QMimeData& d) { d.setData(QStringLiteral("application/x-other"), "123"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldWindow w(true);
        ASSERT_TRUE(w.ready);
        auto* path = static_cast<PathFieldEdit*>(w.field);
        path->setPlainText(QStringLiteral("/usr/bin/stay"));
        path->selectAll();
        QSignalSpy entered(path, &FormTextEdit::dragEntered);
        QSignalSpy dropped(path, &FormTextEdit::dropped);
        QSignalSpy changed(path, &QTextEdit::textChanged);

        QMimeData data;
        c.fill(data);
        const DropResult result = dropOn(path, &data);
        EXPECT_TRUE(result.enterAccepted);
        EXPECT_EQ(result.moveAccepted, data.hasUrls() || data.hasText());
        EXPECT_TRUE(result.dropAccepted);
        EXPECT_EQ(entered.count(), 1);
        EXPECT_EQ(dropped.count(), 1);
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(path->toPlainText(), QStringLiteral("/usr/bin/stay"));
        EXPECT_FALSE(path->textCursor().hasSelection());
        EXPECT_FALSE(path->isReadOnly()); // still editable afterwards
    }
}

TEST(PathFieldEditTest, FocusChangesAreReported)
{
    FieldWindow w(true);
    ASSERT_TRUE(w.ready);
    auto* path = static_cast<PathFieldEdit*>(w.field);
    w.other->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return w.other->hasFocus(); }));
    QStringList order;
    QObject::connect(path, &PathFieldEdit::focussedIn, [&] { order << QStringLiteral("in"); });
    QObject::connect(path, &PathFieldEdit::focussedOut, [&] { order << QStringLiteral("out"); });

    path->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return path->hasFocus(); }));
    w.other->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return w.other->hasFocus(); }));
    EXPECT_EQ(order, (QStringList{QStringLiteral("in"), QStringLiteral("out")}));
}

} // namespace
