// One real drag out of the catalogue list, with XTest pointer events on a
// private X server (Qt's xcb platform, in a child process of its own): from a
// QListView on the real model onto a widget that accepts the drop as a move,
// as the key grid does. The list keeps its rows (the model cannot remove
// any), where a list on a QStringListModel loses the dragged one.
#include "ActionsTestSupport.h"

#include "editor/ActionListModel.h"
#include "editor/ListViewDelegate.h"
#include "gui/ScreenScaleTesting.h"
#include "support/PointerDrag.h"
#include "support/PrivateXServer.h"
#include "support/TestChild.h"

#include <QApplication>
#include <QDataStream>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QListView>
#include <QMimeData>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>

using namespace actionstest;

namespace {

constexpr char kHotkey[] = "com.korvain.tessalypad.system.hotkey";

// Takes every drag as a move, as the key grid takes the catalogue's drags.
class MoveTarget : public QWidget
{
public:
    MoveTarget() { setAcceptDrops(true); }

    QStringList formats;
    QByteArray bytes;
    int drops = 0;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override { takeAsMove(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { takeAsMove(event); }
    void dropEvent(QDropEvent* event) override
    {
        formats = event->mimeData()->formats();
        bytes = event->mimeData()->data(QString::fromLatin1(kActionListMimeType));
        ++drops;
        takeAsMove(event);
    }

private:
    static void takeAsMove(QDropEvent* event)
    {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
};

// Drags the list's row onto the target with real pointer events; false
// (with a message) when no drop arrived.
bool dragRow(QListView& list, int row, MoveTarget& target)
{
    const int dropsBefore = target.drops;
    const QRect rect = list.visualRect(list.model()->index(row, 0));
    const QPoint from = list.viewport()->mapToGlobal(rect.center());
    const QPoint to = target.mapToGlobal(target.rect().center());
    PointerDrag drag;
    if (!drag.available()) {
        std::fprintf(stderr, "no XTest on the display\n");
        return false;
    }
    drag.start(from, to);
    const bool dropped = waitUntil([&] { return drag.finished() && target.drops > dropsBefore; }, 15000);
    if (!dropped)
        std::fprintf(stderr, "no drop arrived (steps sent: %s)\n", drag.finished() ? "all" : "not all");
    // Let the list finish its side of the drag.
    QTest::qWait(50);
    return dropped;
}

} // namespace

TP_TEST_CHILD(RealDragFromTheCatalogueList)
{
    QApplication app(argc, argv);
    ScreenScale_SetFactorForTesting(1.0);
    ensureCatalogue();
    int failures = 0;
    auto check = [&failures](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "FAILED: %s\n", what);
            ++failures;
        }
    };

    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* list = new QListView(&window);
    auto* target = new MoveTarget;
    target->setMinimumSize(200, 200);
    layout->addWidget(list);
    layout->addWidget(target);
    list->setFixedSize(235, 300);
    list->setDragDropMode(QAbstractItemView::DragOnly);
    list->setDragEnabled(true);
    ActionListModel model;
    model.addCategory(QStringLiteral("System"));
    model.addAction(kHotkey, true);
    model.addAction("a.b", true);
    ListViewDelegate delegate;
    list->setModel(&model);
    list->setItemDelegate(&delegate);
    window.move(0, 0);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 2;
    }

    // The catalogue's row: the drop carries its bytes as the model makes
    // them, and the row stays.
    check(dragRow(*list, 1, *target), "drop from the catalogue list");
    check(target->formats == QStringList{QStringLiteral("ActionList/x-item")}, "the drag's one format");
    QByteArray bytes = target->bytes;
    check(bytes.size() == 81, "the hotkey identifier's 81 bytes");
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    QVariant value;
    stream >> value;
    check(value.toString() == QLatin1String(kHotkey), "the identifier read back");
    check(model.rowCount() == 3, "the catalogue keeps its rows after a move");
    check(model.index(1).data(ActionListModel::UuidRole).toString() == QLatin1String(kHotkey),
          "the dragged row is still there");

    // The same drag from a model that can remove rows loses the row: the
    // drop really was a move.
    QStringListModel plain({QStringLiteral("one"), QStringLiteral("two")});
    QStyledItemDelegate plainDelegate;
    list->setItemDelegate(&plainDelegate);
    list->setModel(&plain);
    check(dragRow(*list, 0, *target), "drop from a string list");
    check(plain.rowCount() == 1, "a string list loses the moved row");
    return failures == 0 ? 0 : 1;
}

TEST(RealDrag, CatalogueRowDroppedAsMoveStaysInTheList)
{
    if (PrivateXServer::instance().display().isEmpty())
        GTEST_SKIP() << "no X server";
    QProcessEnvironment environment = PrivateXServer::instance().childEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The X11 keyboard library reads past the end of the names it copies
    // with strndup (within the strings' bounds); strict checks report that.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("detect_leaks=1:strict_string_checks=0:detect_stack_use_after_return=1"));
    const TestChildResult result = runTestChild("RealDragFromTheCatalogueList", environment);
    ASSERT_TRUE(result.finished) << result.output.constData();
    EXPECT_EQ(result.exitCode, 0) << result.output.constData();
}
