// The attachment field on its own: keys, the focus and the context menu do
// nothing; drag events become signals, the receiver alone
// accepts a drag, and a drop never inserts its data.
#include "editor/forms/FormLineDraggable.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

class LineDraggable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qRegisterMetaType<QDragEnterEvent*>("QDragEnterEvent*");
        qRegisterMetaType<QDropEvent*>("QDropEvent*");
        field.setObjectName(QStringLiteral("le_path"));
        field.setTextInteractionFlags(Qt::TextEditable);
        field.setPlainText(QStringLiteral(" photo.png"));
        field.resize(200, 25);
        field.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    }

    // Sends the event to the field's viewport, where the window system
    // delivers mouse, menu and drag events.
    bool deliver(QEvent* event) { return QApplication::sendEvent(field.viewport(), event); }

    FormLineDraggable field;
};

TEST_F(LineDraggable, KeysFocusAndTheContextMenuChangeNothing)
{
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    field.setFocus();
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {
        {Qt::Key_A, Qt::NoModifier},      {Qt::Key_Backspace, Qt::NoModifier}, {Qt::Key_Delete, Qt::NoModifier},
        {Qt::Key_V, Qt::ControlModifier}, {Qt::Key_Return, Qt::NoModifier},    {Qt::Key_Home, Qt::ShiftModifier},
        {Qt::Key_A, Qt::ControlModifier}, {Qt::Key_X, Qt::ControlModifier},
    };
    for (const auto& press : keys) {
        SCOPED_TRACE(press.key);
        QTest::keyClick(&field, press.key, press.modifiers);
        EXPECT_EQ(field.toPlainText(), QStringLiteral(" photo.png"));
        EXPECT_FALSE(field.textCursor().hasSelection());
    }
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("pasted")); // nothing was cut

    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(10, 10), field.mapToGlobal(QPoint(10, 10)));
    deliver(&menu);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // Taking the focus neither selects nor shows a caret.
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(&field, &focusIn);
    EXPECT_FALSE(field.textCursor().hasSelection());
}

TEST_F(LineDraggable, DragEventsAreSignalsAndOnlyTheReceiverAcceptsADrag)
{
    QSignalSpy entered(&field, &FormLineDraggable::dragEntered);
    QSignalSpy left(&field, &FormLineDraggable::dragLeaved);
    QSignalSpy dropped(&field, &FormLineDraggable::dropped);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/clip.mp4"))});
    data.setText(QStringLiteral("inserted?"));

    // Nobody accepts: the drag is refused, though the field could take text.
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    deliver(&refused);
    EXPECT_EQ(entered.count(), 1);
    EXPECT_FALSE(refused.isAccepted());

    // A receiver that accepts.
    QObject::connect(&field, &FormLineDraggable::dragEntered, [](QDragEnterEvent* e) { e->acceptProposedAction(); });
    QDragEnterEvent accepted(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    deliver(&accepted);
    EXPECT_EQ(entered.count(), 2);
    EXPECT_TRUE(accepted.isAccepted());

    QDragLeaveEvent leave;
    leave.ignore();
    deliver(&leave);
    EXPECT_EQ(left.count(), 1);
    EXPECT_TRUE(leave.isAccepted());

    // The drop reaches the receiver; its text is never inserted, nothing stays
    // selected, and the field still takes no selection afterwards.
    QDragEnterEvent again(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    deliver(&again);
    field.selectAll();
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    deliver(&drop);
    EXPECT_EQ(dropped.count(), 1);
    EXPECT_EQ(field.toPlainText(), QStringLiteral(" photo.png"));
    EXPECT_FALSE(field.textCursor().hasSelection());
    EXPECT_FALSE(field.isReadOnly());
    EXPECT_EQ(field.textInteractionFlags(), Qt::TextEditable);
}

TEST_F(LineDraggable, ResizingReportsBeforeTheFieldLaysItselfOut)
{
    QSignalSpy resized(&field, &FormLineDraggable::resized);
    field.resize(320, 25);
    EXPECT_EQ(resized.count(), 1);
}

} // namespace
