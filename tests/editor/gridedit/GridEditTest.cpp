// Editing on the key grid without a window system: clicks, catalogue drops
// (drop events carrying the catalogue's real drag data), the drag-start
// rules with hand-sent moves, the context menu, the clipboard, the keys and
// deleting, with the questions answered from a timer. Every change is
// checked in "manifest.json", in "CustomImages" and on the simulated keypad.
#include "BuildPaths.h"
#include "GridEditSupport.h"

#include "gui/MainWindowInterface.h"
#include "gui/StyledMessageBox.h"
#include "gui/WidgetStyles.h"
#include "support/QtMessageCapture.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QDataStream>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <utility>
#include <vector>

using namespace gridedit;

namespace {

// A point of the view outside every key.
const QPoint kNowhere(1, 1);

// A form that answers the key grid's reset question as told.
class ResetForm : public PropertyInspectorBase
{
public:
    using PropertyInspectorBase::PropertyInspectorBase;
    void emitFormUpdateContent(const KTXAction*) override {}
    bool resetIconToDefault() override
    {
        ++asked;
        return resets;
    }
    bool resets = false;
    int asked = 0;
};

// A main window that shows nothing: it records the hints below the grid and
// deletes the forms it is asked to close.
class HintWindow : public MainWindowInterface
{
public:
    HintWindow() { RegisterMainWindowInterface(this); }
    ~HintWindow() override { RegisterMainWindowInterface(nullptr); }
    void UpdateProfileMenus() override {}
    void deleteDetailViewForm(QWidget* form) override { delete form; }
    void updateDetailViewExplanationText(int selected) override { hints << selected; }
    QList<int> hints;
};

class GridEdit : public GridEditTest
{
protected:
    // Sends a drop of the data at the point; whether the view accepted it.
    bool drop(QMimeData* data, QPoint point)
    {
        QDragEnterEvent enter(point, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &enter);
        QDropEvent event(point, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &event);
        const bool accepted = event.isAccepted();
        delete data;
        return accepted;
    }

    // A drag as a user makes it: it enters the view, moves over the key at
    // the point (the view highlights it) and is dropped there; whether the
    // view accepted the drop.
    bool dragOnto(QMimeData* data, QPoint point)
    {
        QDragEnterEvent enter(point, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &enter);
        QDragMoveEvent move(point, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &move);
        QDropEvent event(point, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &event);
        const bool accepted = event.isAccepted();
        delete data;
        return accepted;
    }

    // Whether the key's cell shows the highlight: the accent frame of its
    // thumbnail, or of an empty cell's style sheet.
    bool highlighted(int index) const
    {
        const QLabel* cell = view->keyCells().at(index);
        const QImage thumbnail = cell->pixmap(Qt::ReturnByValue).toImage();
        if (thumbnail.isNull())
            return cell->styleSheet() == keyCellStyleSheet(false, true, false);
        const int s = thumbnail.width() / 76;
        return near(pixel(thumbnail, s, thumbnail.height() / 2), styleColour(StyleColour::Accent));
    }

    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(view.get(), Qt::Key(key), modifiers);
    }

    void click(int index, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(view.get(), button, Qt::NoModifier, cellCentre(index));
    }

    // Runs the context menu of the key; the entries it showed ("" when no
    // menu came) and, when entry is given, clicks it.
    QStringList contextMenu(int index, const QString& entry = QString(), const char* galleryName = nullptr)
    {
        QStringList shown;
        ModalAnswer answer(
            [&](QWidget* popup) {
                auto* menu = qobject_cast<QMenu*>(popup);
                if (!menu) {
                    popup->close();
                    return;
                }
                for (QAction* action : menu->actions())
                    if (action->isVisible() && !action->isSeparator())
                        shown << action->text();
                if (galleryName) {
                    const QString folder = QStringLiteral(TP_GALLERY_DIR);
                    QDir().mkpath(folder);
                    menu->grab().save(QDir(folder).filePath(QString::fromLatin1(galleryName)), "PNG");
                }
                for (QAction* action : menu->actions())
                    if (!entry.isEmpty() && action->isVisible() && action->text() == entry) {
                        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
                        return;
                    }
                menu->close();
            },
            300);
        const QPoint point = cellCentre(index);
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, view->mapToGlobal(point));
        QCoreApplication::sendEvent(view.get(), &event);
        if (!answer.answered())
            waitUntil([&] { return answer.answered() || answer.noWindowCame(); }, 1000);
        return shown;
    }
};

} // namespace

TEST_F(GridEdit, ClicksSelectAtOnceAndOpenTheSelectedFolder)
{
    openKeypad();
    makeView();
    // A press selects at once and opens the key's form.
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, cellCentre(1));
    EXPECT_EQ(view->selectedIndex(), 1);
    ASSERT_NE(view->detailViewForm(), nullptr);
    EXPECT_EQ(view->detailViewForm()->action(), model->GetAction(1));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, cellCentre(1));

    // The press that selects the folder does not open it; the right button
    // never does; a left click on the selected folder does, unselecting.
    click(2);
    EXPECT_EQ(view->selectedIndex(), 2);
    EXPECT_EQ(model->GetDisplayedProfileUUID(), "A");
    QTest::mousePress(view.get(), Qt::RightButton, Qt::NoModifier, cellCentre(2));
    QTest::mouseRelease(view.get(), Qt::RightButton, Qt::NoModifier, cellCentre(2));
    EXPECT_EQ(model->GetDisplayedProfileUUID(), "A");
    EXPECT_EQ(view->selectedIndex(), 2);
    HintWindow window;
    click(2);
    EXPECT_EQ(model->GetDisplayedProfileUUID(), "S");
    EXPECT_EQ(view->selectedIndex(), -1);
    EXPECT_EQ(view->detailViewForm(), nullptr);
    // No key is selected on the folder's page: the hint says so.
    ASSERT_FALSE(window.hints.isEmpty());
    EXPECT_EQ(window.hints.last(), -1);
    ASSERT_TRUE(keypadShows(1, kProbeColour));

    // The back key the same way; a click into a gap unselects.
    click(0);
    EXPECT_EQ(model->GetDisplayedProfileUUID(), "S");
    click(0);
    EXPECT_EQ(model->GetDisplayedProfileUUID(), "A");
    click(7);
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(42 + 80, 100));
    EXPECT_EQ(view->selectedIndex(), -1);
    EXPECT_EQ(view->detailViewForm(), nullptr);
}

TEST_F(GridEdit, CatalogueDropsByKindAndTarget)
{
    openKeypad();
    makeView();
    struct Case
    {
        const char* what;
        const char* identifier;
        int target;
        const char* answer; // the button of the replace question; null: none expected
        bool tick;
        int placedAt; // on the folder's page
    };
    const Case cases[] = {
        {"probe on an empty key", kProbe, 3, nullptr, false, -1},
        {"probe on a key, Cancel", kProbe, 1, "Cancel", true, -1},
        {"probe on a key, Replace with the box", kProbe, 1, "Replace", true, -1},
        {"probe on a key, not asked again", kProbe, 7, nullptr, false, -1},
        {"probe on a folder", kProbe, 2, nullptr, false, 3},
        {"probe on the full folder", kProbe, 4, nullptr, false, -1},
        {"folder item on an empty key", kOpenChildActionUUID, 6, nullptr, false, -1},
        {"folder item on a folder", kOpenChildActionUUID, 2, nullptr, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (model->GetDisplayedProfileUUID() != "A") {
            ASSERT_TRUE(show("A"));
        }
        view->selectKey(12);
        const auto before = snapshot(store->folderOf("A"));
        const std::string targetBefore = titleOf(record("A", c.target));
        const std::string subBefore = subProfileOf(c.target);
        auto seen = std::make_shared<BoxAnswer>();
        ModalAnswer answer(answerBox(seen, c.answer ? c.answer : "Cancel", c.tick), c.answer ? 10000 : 300);
        EXPECT_TRUE(drop(catalogueData(c.identifier), cellCentre(c.target)));
        EXPECT_EQ(answer.answered(), c.answer != nullptr);
        if (c.answer) {
            EXPECT_EQ(seen->question, QStringLiteral("Are you sure you want to replace this action?"));
            EXPECT_TRUE(seen->hadCheckBox);
        }
        const std::string what = c.what;
        if (what == "probe on a key, Cancel" || what == "probe on the full folder") {
            EXPECT_EQ(snapshot(store->folderOf("A")), before);
            EXPECT_EQ(model->GetDisplayedProfileUUID(), "A");
            EXPECT_EQ(Settings::GetDontAskBeforeReplacingKeys(), what != "probe on a key, Cancel");
            EXPECT_EQ(view->selectedIndex(), 12);
            continue;
        }
        if (what == "probe on a folder" || what == "folder item on a folder") {
            // The folder opens; the first free key of its page in row order
            // takes the action. The selection of the parent page goes; the
            // placed key is selected with its form.
            EXPECT_EQ(model->GetDisplayedProfileUUID(), subBefore);
            const nlohmann::json placed = record(subBefore, c.placedAt);
            EXPECT_EQ(placed.value("UUID", ""), c.identifier);
            if (what == "folder item on a folder") {
                EXPECT_EQ(view->selectedIndex(), -1);
                EXPECT_EQ(view->detailViewForm(), nullptr);
            } else {
                EXPECT_EQ(view->selectedIndex(), c.placedAt);
            }
            if (what == "probe on a folder") {
                ASSERT_NE(view->detailViewForm(), nullptr);
                EXPECT_EQ(view->detailViewForm()->action(), model->GetAction(c.placedAt));
                EXPECT_TRUE(keypadShows(c.placedAt, kProbeColour));
            } else {
                const std::string inner = placed["Settings"].value("ProfileUUID", "");
                EXPECT_FALSE(inner.empty());
                EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(pageFolder(inner) + "/manifest.json")));
            }
            continue;
        }
        // The key takes the new action, is selected and its form opens.
        const nlohmann::json placed = record("A", c.target);
        EXPECT_EQ(placed.value("UUID", ""), c.identifier);
        EXPECT_NE(titleOf(placed), targetBefore);
        EXPECT_EQ(view->selectedIndex(), c.target);
        ASSERT_NE(view->detailViewForm(), nullptr);
        EXPECT_EQ(view->detailViewForm()->action(), model->GetAction(c.target));
        if (c.tick) {
            EXPECT_TRUE(Settings::GetDontAskBeforeReplacingKeys());
        }
        if (c.target == 7) {
            // The replaced key's picture is gone with it.
            EXPECT_FALSE(customPicture("A", 7).isValid());
        }
        if (c.identifier == std::string(kOpenChildActionUUID)) {
            const std::string sub = subProfileOf(c.target);
            EXPECT_FALSE(sub.empty());
            EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(pageFolder(sub) + "/manifest.json")));
        } else {
            EXPECT_TRUE(keypadShows(c.target, kProbeColour));
        }
    }

    // Never onto the back key: the debug line, nothing changed.
    ASSERT_TRUE(show("S"));
    const auto before = snapshot(store->folderOf("A"));
    LogCapture log;
    drop(catalogueData(kProbe), cellCentre(0));
    EXPECT_TRUE(log.contains("It is not allowed to replace the back to parent action"));
    EXPECT_EQ(snapshot(store->folderOf("A")), before);
}

// Whatever a catalogue drop does, it ends with the highlight and the form
// together: a cancelled or refused drop leaves no key highlighted (the drag
// closed the form of the key selected before it), a placed action is the
// selected key with its form.
TEST_F(GridEdit, EveryDropEndsWithTheHighlightAndTheFormTogether)
{
    openKeypad();
    makeView();
    struct Case
    {
        const char* what;
        const char* page;
        int selectedBefore; // clicked before the drag, with its form
        int target;
        const char* answer; // the button of the replace question; null: none expected
        int selectedAfter;  // -1: none
    };
    const Case cases[] = {
        {"replace answered Cancel", "A", 7, 1, "Cancel", -1},
        {"onto the back key", "S", 1, 0, nullptr, -1},
        {"onto an empty key", "A", 7, 3, nullptr, 3},
        {"replace answered Replace", "A", 7, 1, "Replace", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(show(c.page));
        click(c.selectedBefore);
        ASSERT_NE(view->detailViewForm(), nullptr);
        const auto disk = snapshot(store->folderOf("A"));
        auto seen = std::make_shared<BoxAnswer>();
        ModalAnswer answer(answerBox(seen, c.answer ? c.answer : "Cancel"), c.answer ? 10000 : 300);
        EXPECT_TRUE(dragOnto(catalogueData(kProbe), cellCentre(c.target)));
        EXPECT_EQ(answer.answered(), c.answer != nullptr);
        EXPECT_EQ(model->GetDisplayedProfileUUID(), c.page);
        EXPECT_EQ(view->selectedIndex(), c.selectedAfter);
        for (int index = 0; index < 15; ++index)
            EXPECT_EQ(highlighted(index), index == c.selectedAfter) << "key " << index;
        if (c.selectedAfter == -1) {
            EXPECT_EQ(view->detailViewForm(), nullptr);
            EXPECT_EQ(snapshot(store->folderOf("A")), disk);
        } else {
            ASSERT_NE(view->detailViewForm(), nullptr);
            EXPECT_EQ(view->detailViewForm()->action(), model->GetAction(c.selectedAfter));
            EXPECT_EQ(record("A", c.target).value("UUID", ""), kProbe);
        }
    }
}

TEST_F(GridEdit, BadDropsChangeNothing)
{
    openKeypad();
    makeView();
    QByteArray crafted; // a variant list of 2^31 - 1 entries in 9 bytes
    {
        QDataStream stream(&crafted, QIODevice::WriteOnly);
        stream << quint32(QMetaType::QVariantList) << quint8(0) << quint32(0x7fffffff);
    }
    struct Case
    {
        const char* what;
        QByteArray bytes;
        const char* format;
        int target;         // -1: a gap
        const char* logged; // what the drop logs under dropEvent; null: nothing
    };
    const char* const kNoAction = "A dropped catalogue item that names no action of the program is ignored";
    const Case cases[] = {
        {"empty payload", QByteArray(), kActionListMimeType, 3, kNoAction},
        {"80 zero bytes", QByteArray(80, '\0'), kActionListMimeType, 3, kNoAction},
        {"a number", variantBytes(QVariant(42)), kActionListMimeType, 3, kNoAction},
        {"9 crafted bytes", crafted, kActionListMimeType, 1, kNoAction},
        {"garbage", QByteArray("\xff\xff\xff\xff\x00garbage", 12), kActionListMimeType, 3, kNoAction},
        {"an empty text", variantBytes(QVariant(QString())), kActionListMimeType, 3, kNoAction},
        {"another program's identifier", variantBytes(QStringLiteral("org.example.run")), kActionListMimeType, 3,
         kNoAction},
        {"an identifier the catalogue lacks", variantBytes(QStringLiteral("com.korvain.tessalypad.nope")),
         kActionListMimeType, 3, kNoAction},
        {"a valid item on a gap", variantBytes(QString::fromLatin1(kProbe)), kActionListMimeType, -1, nullptr},
        // Refused as it enters: Qt hands the view no drop at all.
        {"a key drag of another program", QByteArray(), "KeyItemGridView/x-item", 3, nullptr},
        {"an unknown format", QByteArray("x"), "text/plain", 3, nullptr},
    };
    const auto disk = snapshot(store->folderOf("A"));
    const int sent = pad->imageCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModalAnswer answer(ModalAnswer::pressKey(Qt::Key_Escape), 200);
        auto* data = new QMimeData;
        data->setData(QString::fromLatin1(c.format), c.bytes);
        const QPoint point = c.target < 0 ? QPoint(42 + 80, 100) : cellCentre(c.target);
        LogCapture log;
        EXPECT_FALSE(drop(data, point));
        std::vector<std::string> logged;
        for (const LogCapture::Line& line : log.LinesOf("KeyItemGridView::dropEvent"))
            logged.push_back(line.message);
        EXPECT_EQ(logged, c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
        waitUntil([&] { return answer.answered() || answer.noWindowCame(); }, 1000);
        EXPECT_FALSE(answer.answered());
    }
    EXPECT_EQ(snapshot(store->folderOf("A")), disk);
    EXPECT_EQ(pad->imageCount(), sent);
    EXPECT_FALSE(Settings::GetDontAskBeforeReplacingKeys());

    // Index -1 and keys outside the grid everywhere: nothing.
    view->controller_dropKeyItemFromActionList(kProbe, -1);
    view->controller_dropKeyItemFromActionList(kProbe, 15);
    view->controller_dropKeyItemFromGrid("A", nullptr, KTXKeyPosition{1, 0}, -1);
    view->controller_dropKeyItemFromGrid("A", nullptr, KTXKeyPosition{-1, -1}, 3);
    view->controller_dropKeyItemFromGrid("", nullptr, KTXKeyPosition{1, 0}, 3);
    view->controller_delEvent(-1);
    view->copyKey(-1);
    view->pasteKey(-1);
    view->handleKeyPress(false, nullptr);
    EXPECT_EQ(snapshot(store->folderOf("A")), disk);
    EXPECT_EQ(pad->imageCount(), sent);
}

TEST_F(GridEdit, DragStartRules)
{
    openKeypad();
    makeView();
    QSignalSpy started(view.get(), &KeyItemGridView::dragItem);
    // A drag of the offscreen platform ends at once, not accepted; the
    // pointer stays over the view, so nothing is deleted.
    QCursor::setPos(view->mapToGlobal(cellCentre(12)));
    auto move = [&](QPoint to, Qt::MouseButtons buttons) {
        QMouseEvent event(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &event);
    };
    struct Case
    {
        const char* what;
        int pressed;  // the key pressed first (-1: a gap)
        QPoint shift; // from the press to the move
        Qt::MouseButtons buttons;
        bool starts;
    };
    const Case cases[] = {
        {"4 pixels", 1, {2, 2}, Qt::LeftButton, false},   {"5 pixels", 1, {3, 2}, Qt::LeftButton, true},
        {"no button", 1, {10, 0}, Qt::NoButton, false},   {"right button", 1, {10, 0}, Qt::RightButton, false},
        {"empty key", 3, {10, 0}, Qt::LeftButton, false}, {"not selected", -1, {89 + 10, 0}, Qt::LeftButton, false},
        {"folder", 2, {0, 10}, Qt::LeftButton, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = started.count();
        const QPoint from = c.pressed < 0 ? QPoint(42 + 80, 76 + 38) : cellCentre(c.pressed);
        QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, from);
        move(from + c.shift, c.buttons);
        QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, kNowhere);
        EXPECT_EQ(started.count() - before, c.starts ? 1 : 0);
    }
    // The back key is never dragged.
    ASSERT_TRUE(show("S"));
    const int before = started.count();
    click(0);
    EXPECT_EQ(model->GetDisplayedProfileUUID(), "S");
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, cellCentre(0));
    move(cellCentre(0) + QPoint(10, 0), Qt::LeftButton);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, kNowhere);
    EXPECT_EQ(started.count(), before);

    // A drag that ended off the view keeps its state; a drop of the key
    // format that does not come from this view does not replay it.
    ASSERT_TRUE(show("A"));
    click(1);
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, cellCentre(1));
    move(cellCentre(1) + QPoint(10, 0), Qt::LeftButton);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, kNowhere);
    ASSERT_NE(view->dragAction(), nullptr);
    const auto disk = snapshot(store->folderOf("A"));
    auto* data = new QMimeData;
    data->setData(QStringLiteral("KeyItemGridView/x-item"), QByteArray());
    QDragEnterEvent enter(cellCentre(3), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    // Entered with catalogue data, dropped with the key format.
    std::unique_ptr<QMimeData> catalogue(catalogueData(kProbe));
    QDragEnterEvent enterCatalogue(cellCentre(3), Qt::MoveAction, catalogue.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &enterCatalogue);
    ASSERT_TRUE(enterCatalogue.isAccepted());
    QDropEvent event(cellCentre(3), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &event);
    EXPECT_FALSE(event.isAccepted());
    delete data;
    EXPECT_EQ(snapshot(store->folderOf("A")), disk);
    EXPECT_EQ(model->GetAction(3), nullptr);
    EXPECT_EQ(view->dragAction(), nullptr);
}

TEST_F(GridEdit, ContextMenuEntriesByKeyKindAndClipboard)
{
    openKeypad();
    makeView();
    struct Case
    {
        const char* what;
        int key;
        bool clipboard;
        QStringList entries;
        const char* picture;
    };
    const Case cases[] = {
        {"empty", 3, false, {"Create Folder"}, "menu_empty.png"},
        {"ordinary", 1, false, {"Copy", "Delete", "Move to Folder"}, "menu_key.png"},
        {"folder", 2, false, {"Copy", "Delete"}, "menu_folder.png"},
        {"empty, clipboard", 3, true, {"Paste", "Create Folder"}, "menu_empty_clipboard.png"},
        {"ordinary, clipboard", 1, true, {"Copy", "Paste", "Delete", "Move to Folder"}, "menu_key_clipboard.png"},
        {"folder, clipboard", 2, true, {"Copy", "Delete"}, "menu_folder_clipboard.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.clipboard && !view->hasClipboard())
            view->copyKey(7);
        EXPECT_EQ(contextMenu(c.key, QString(), c.picture), c.entries);
    }
    // The back key has no menu.
    ASSERT_TRUE(show("S"));
    EXPECT_TRUE(contextMenu(0).isEmpty());
    ASSERT_TRUE(show("A"));

    // Create Folder: a new folder with its own sub-profile, selected.
    contextMenu(3, QStringLiteral("Create Folder"));
    const std::string sub = record("A", 3)["Settings"].value("ProfileUUID", "");
    ASSERT_FALSE(sub.empty());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(pageFolder(sub) + "/manifest.json")));
    EXPECT_EQ(view->selectedIndex(), 3);
    // Move to Folder: the key becomes a folder holding it, picture and all,
    // at (1,0).
    contextMenu(7, QStringLiteral("Move to Folder"));
    const std::string moved = record("A", 7)["Settings"].value("ProfileUUID", "");
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(titleOf(record(moved, 1)), "a7");
    EXPECT_TRUE(near(customPicture(moved, 1), kGreen));
    EXPECT_FALSE(customPicture("A", 7).isValid());
    // Copy and Paste from the menu.
    contextMenu(1, QStringLiteral("Copy"));
    contextMenu(8, QStringLiteral("Paste"));
    EXPECT_EQ(titleOf(record("A", 8)), "a1");
    EXPECT_TRUE(keypadShows(8, kProbeColour));
    // Delete from the menu (the question is the keys' test's).
    Settings::SetDontShowDeleteItemMessage(true);
    contextMenu(8, QStringLiteral("Delete"));
    EXPECT_TRUE(record("A", 8).is_null());
    EXPECT_TRUE(keypadShows(8, Qt::black));
}

TEST_F(GridEdit, ClipboardKeepsItsOwnPictures)
{
    openKeypad();
    makeView();
    Settings::SetDontShowDeleteItemMessage(true);
    // Ctrl+C on the selected key with the red picture.
    click(0);
    key(Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(view->hasClipboard());
    ASSERT_EQ(view->clipboardImagePaths().size(), 1u);
    EXPECT_EQ(view->clipboardImagePaths()[0].find(store->folderOf("A")), std::string::npos);

    // The source moves elsewhere, then is deleted: every paste still brings
    // the red picture.
    view->controller_dropKeyItemFromGrid("A", nullptr, KTXKeyPosition{0, 0}, 8);
    EXPECT_TRUE(near(customPicture("A", 8), kRed));
    click(10);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(titleOf(record("A", 10)), "a0");
    EXPECT_TRUE(near(customPicture("A", 10), kRed));
    view->controller_delEvent(8);
    EXPECT_TRUE(record("A", 8).is_null());
    EXPECT_FALSE(customPicture("A", 8).isValid());
    view->pasteKey(11);
    EXPECT_TRUE(near(customPicture("A", 11), kRed));
    EXPECT_TRUE(keypadShows(11, kRed));
    // Pasting over the green key replaces its picture too.
    view->pasteKey(7);
    EXPECT_TRUE(near(customPicture("A", 7), kRed));
    EXPECT_EQ(titleOf(record("A", 7)), "a0");

    // Never onto a folder key or the back key (also by Ctrl+V).
    const auto disk = snapshot(store->folderOf("A"));
    view->pasteKey(2);
    click(2);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(snapshot(store->folderOf("A")), disk);

    // A pasted folder gets its own copy of the sub-profile tree.
    view->copyKey(2);
    view->pasteKey(3);
    const std::string copy = subProfileOf(3);
    ASSERT_FALSE(copy.empty());
    EXPECT_NE(copy, "S");
    EXPECT_EQ(titleOf(record(copy, 1)), "s1");
    const std::string nested = record(copy, 2)["Settings"].value("ProfileUUID", "");
    EXPECT_FALSE(nested.empty());
    EXPECT_NE(nested, "T");
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(pageFolder(nested) + "/manifest.json")));
    EXPECT_EQ(subProfileOf(2), "S");
    // Once the copied folder is deleted with its page, its copy is not
    // pasted (it would open nothing).
    view->controller_delEvent(2);
    EXPECT_EQ(KTXProfileManager::GetInstance()->FindProfile("S"), nullptr);
    const auto withoutS = snapshot(store->folderOf("A"));
    view->pasteKey(6);
    EXPECT_EQ(snapshot(store->folderOf("A")), withoutS);
    EXPECT_EQ(model->GetAction(6), nullptr);

    // A key whose plugin is missing keeps identifier and settings.
    view->copyKey(5);
    view->pasteKey(13);
    EXPECT_EQ(record("A", 13).value("UUID", ""), kGone);
    EXPECT_EQ(record("A", 13)["Settings"], nlohmann::json::parse(R"({"keep":"me","n":3})"));
    EXPECT_EQ(titleOf(record("A", 13)), "u5");
    // Also through a move and a swap.
    view->controller_dropKeyItemFromGrid("A", model->GetAction(13)->Clone(), KTXKeyPosition{3, 2}, 14);
    EXPECT_EQ(record("A", 14)["Settings"], nlohmann::json::parse(R"({"keep":"me","n":3})"));
    view->controller_dropKeyItemFromGrid("A", model->GetAction(14)->Clone(), KTXKeyPosition{4, 2}, 1);
    EXPECT_EQ(record("A", 1).value("UUID", ""), kGone);
    EXPECT_EQ(record("A", 1)["Settings"], nlohmann::json::parse(R"({"keep":"me","n":3})"));
    EXPECT_EQ(titleOf(record("A", 14)), "a1");
}

TEST_F(GridEdit, ArrowsAndTabWrapOverTheKeys)
{
    openKeypad();
    makeView();
    struct Case
    {
        int from;
        Qt::Key key;
        int to;
    };
    const Case cases[] = {
        {0, Qt::Key_Left, 14}, {2, Qt::Key_Up, 12},    {12, Qt::Key_Down, 2}, {14, Qt::Key_Tab, 0},
        {4, Qt::Key_Right, 5}, {14, Qt::Key_Right, 0}, {7, Qt::Key_Up, 2},    {6, Qt::Key_Left, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        view->selectKey(c.from);
        key(c.key);
        EXPECT_EQ(view->selectedIndex(), c.to);
        KTXAction* action = model->GetAction(c.to);
        EXPECT_EQ(view->detailViewForm() ? view->detailViewForm()->action() : nullptr, action);
    }
    // Tab stays with the keys while other widgets could take the focus.
    QLineEdit other(view.get());
    other.show();
    view->setFocus();
    view->selectKey(3);
    key(Qt::Key_Tab);
    EXPECT_EQ(view->selectedIndex(), 4);
    EXPECT_FALSE(other.hasFocus());
    // Modifiers, auto-repeat and no selection: nothing.
    view->selectKey(7);
    key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(view->selectedIndex(), 7);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(view.get(), &repeat);
    EXPECT_EQ(view->selectedIndex(), 7);
    view->selectKey(-1);
    key(Qt::Key_Right);
    EXPECT_EQ(view->selectedIndex(), -1);
}

TEST_F(GridEdit, DeleteAsksTheFormFirstThenTheQuestion)
{
    openKeypad();
    makeView();
    const auto disk = snapshot(store->folderOf("A"));

    // The open form resets its icon: nothing else happens.
    view->selectKey(7);
    KTXAction* action = model->GetAction(7);
    auto* form = new ResetForm(model->GetDisplayedProfile(), model->GetPositionOfAction(action), action);
    form->resets = true;
    view->setDetailViewForm(form);
    {
        ModalAnswer answer(ModalAnswer::pressKey(Qt::Key_Escape), 300);
        key(Qt::Key_Delete);
        waitUntil([&] { return answer.noWindowCame() || answer.answered(); }, 1000);
        EXPECT_FALSE(answer.answered());
    }
    EXPECT_EQ(form->asked, 1);
    form->resets = false;

    // Cancel, an auto-repeated Delete: nothing.
    {
        auto seen = std::make_shared<BoxAnswer>();
        ModalAnswer answer(answerBox(seen, "Cancel", true));
        key(Qt::Key_Backspace);
        EXPECT_TRUE(answer.answered());
        EXPECT_EQ(seen->question, QStringLiteral("Are you sure you want to delete this action?"));
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(view.get(), &repeat);
    }
    EXPECT_EQ(snapshot(store->folderOf("A")), disk);
    EXPECT_FALSE(Settings::GetDontShowDeleteItemMessage());

    // Delete: the key and its picture go; the selection stays on it.
    {
        auto seen = std::make_shared<BoxAnswer>();
        ModalAnswer answer(answerBox(seen, "Delete"));
        view->selectKey(7);
        key(Qt::Key_Delete);
        EXPECT_TRUE(answer.answered());
    }
    EXPECT_TRUE(record("A", 7).is_null());
    EXPECT_FALSE(customPicture("A", 7).isValid());
    EXPECT_EQ(view->selectedIndex(), 7);
    EXPECT_TRUE(keypadShows(7, Qt::black));

    // A folder takes its sub-profiles off the disk; the box ticked keeps the
    // question away from then on.
    const std::string sFolder = pageFolder("S");
    const std::string tFolder = pageFolder("T");
    {
        auto seen = std::make_shared<BoxAnswer>();
        ModalAnswer answer(answerBox(seen, "Delete", true));
        view->selectKey(2);
        key(Qt::Key_Backspace);
        EXPECT_TRUE(answer.answered());
    }
    EXPECT_TRUE(record("A", 2).is_null());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(sFolder)));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(tFolder)));
    EXPECT_EQ(KTXProfileManager::GetInstance()->FindProfile("S"), nullptr);
    EXPECT_TRUE(Settings::GetDontShowDeleteItemMessage());
    view->selectKey(1);
    key(Qt::Key_Delete);
    EXPECT_TRUE(record("A", 1).is_null());

    // Never the back key.
    ASSERT_TRUE(show("Full"));
    const auto full = snapshot(store->folderOf("A"));
    view->controller_delEvent(0);
    EXPECT_EQ(snapshot(store->folderOf("A")), full);
}

TEST_F(GridEdit, QuestionsChangeNothingWhenThePageChangedMeanwhile)
{
    openKeypad();
    makeView();
    struct Case
    {
        const char* what;
        bool del; // delete question, else replace question
        int key;
        const char* switchTo; // the page the answering timer shows
    };
    const Case cases[] = {
        {"delete, another page", true, 2, "B"},           {"delete, the folder's page", true, 2, "S"},
        {"delete, the same page again", true, 1, "A!"},   {"replace, another page", false, 1, "S"},
        {"replace, the same page again", false, 1, "A!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(show("A", true));
        const auto disk = snapshot(store->folderOf("A"));
        const auto diskB = snapshot(store->folderOf("B"));
        auto seen = std::make_shared<BoxAnswer>();
        const std::string target = c.switchTo;
        ModalAnswer answer(answerBox(seen, c.del ? "Delete" : "Replace", false, [&] {
            if (target == "A!")
                model->SetDisplayedProfile("A", true);
            else
                model->SetDisplayedProfile(target, false);
        }));
        LogCapture log;
        if (c.del)
            view->controller_delEvent(c.key);
        else
            drop(catalogueData(kProbe), cellCentre(c.key));
        EXPECT_TRUE(answer.answered());
        EXPECT_TRUE(log.contains("question was open: nothing is changed"));
        EXPECT_EQ(snapshot(store->folderOf("A")), disk);
        EXPECT_EQ(snapshot(store->folderOf("B")), diskB);
        EXPECT_NE(KTXProfileManager::GetInstance()->FindProfile("S"), nullptr);
        EXPECT_TRUE(waitFor([&] { return idle(kDevice); }));
    }
}

TEST_F(GridEdit, FolderKeyNeverGoesIntoItsOwnTree)
{
    openKeypad();
    makeView();
    const auto disk = snapshot(store->folderOf("A"));
    // Its own page (opened by hovering) and the page below it, with the
    // drag's copy and with the key read from its page.
    for (const char* page : {"S", "T"}) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(show("A", true));
        KTXAction* folder = model->GetAction(2)->Clone();
        ASSERT_TRUE(show(page));
        LogCapture log;
        view->controller_dropKeyItemFromGrid("A", folder, KTXKeyPosition{2, 0}, 3);
        view->controller_dropKeyItemFromGrid("A", nullptr, KTXKeyPosition{2, 0}, 4);
        EXPECT_TRUE(log.contains("A folder key cannot be moved into its own folder"));
        EXPECT_EQ(snapshot(store->folderOf("A")), disk);
        store->load();
        EXPECT_NE(KTXProfileManager::GetInstance()->FindProfile("S"), nullptr);
        EXPECT_NE(KTXProfileManager::GetInstance()->FindProfile("T"), nullptr);
        model->SetDisplayedProfile(page, true);
    }
    // Into another folder it goes, with its page.
    ASSERT_TRUE(show("A"));
    KTXAction* other = model->GetAction(4)->Clone();
    ASSERT_TRUE(show("S"));
    view->controller_dropKeyItemFromGrid("A", other, KTXKeyPosition{4, 0}, 3);
    EXPECT_EQ(record("S", 3)["Settings"].value("ProfileUUID", ""), "Full");
    EXPECT_TRUE(record("A", 4).is_null());
}

// Pictures that trade places on disk trade places on the keypad and in the
// grid at once (the files keep their time stamps and sizes): the two keys
// with pictures swapped, and a key moved onto a key whose own picture had
// moved away before.
TEST_F(GridEdit, PicturesThatTradePlacesShowWhereTheyWent)
{
    openKeypad();
    makeView();
    // The middle of the key's picture in its grid cell (black when empty).
    auto inGrid = [&](int index) {
        const QImage image = view->keyCells().at(index)->pixmap(Qt::ReturnByValue).toImage();
        return image.isNull() ? QColor(Qt::black) : pixel(image, image.width() / 2, image.height() / 3);
    };
    auto drag = [&](int from, int to) {
        view->controller_dropKeyItemFromGrid("A", model->GetAction(from)->Clone(), KTXKeyPosition{from % 5, from / 5},
                                             to);
    };
    struct Case
    {
        const char* what;
        std::function<void()> edit;
        std::vector<std::pair<int, QColor>> shown; // key, colour
    };
    const Case cases[] = {
        {"swapped", [&] { drag(0, 7); }, {{0, kGreen}, {7, kRed}}},
        {"moved onto the place of a picture that moved away",
         [&] {
             drag(0, 3);
             drag(7, 0);
         },
         {{0, kGreen}, {3, kRed}, {7, Qt::black}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writePages();
        view->UpdateAllUISlot(QString::fromStdString(kDevice));
        // Both pictures were read, for the keypad and for the grid.
        ASSERT_TRUE(keypadShows(0, kRed));
        ASSERT_TRUE(keypadShows(7, kGreen));
        ASSERT_TRUE(near(inGrid(0), kRed));
        ASSERT_TRUE(near(inGrid(7), kGreen));
        c.edit();
        for (const auto& key : c.shown) {
            EXPECT_TRUE(keypadShows(key.first, key.second)) << key.first;
            EXPECT_TRUE(near(inGrid(key.first), key.second)) << key.first;
        }
    }
}

// "Move to Folder" of a key without custom pictures copies no picture and
// asks the file system to copy nothing.
TEST_F(GridEdit, MoveToFolderOfAKeyWithoutPictures)
{
    openKeypad();
    makeView();
    QtMessageCapture messages;
    contextMenu(1, QStringLiteral("Move to Folder"));
    const std::string moved = record("A", 1)["Settings"].value("ProfileUUID", "");
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(titleOf(record(moved, 1)), "a1");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(pageFolder(moved) + "/1,0/CustomImages")));
    EXPECT_EQ(messages.lines().filter(QStringLiteral("QFile::copy")), QStringList());
}
