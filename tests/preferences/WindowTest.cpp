// The dialog as a window: its widget tree, the first tab it opens on, the
// painted tab captions with the gap in the line under them, the title bar's
// close button, dragging by the title strip, keys, show and close.
#include "PreferencesTestSupport.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "foundation/Version.h"
#include "gui/ClickLabel.h"
#include "gui/MainWindowInterface.h"
#include "gui/StyledMessageBox.h"
#include "support/ImageCompare.h"
#include "support/ModalAnswer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

using imagecompare::picturesMatch;
using namespace preferencestest;

namespace {

// The picture a label shows now.
QImage shownPicture(const QLabel* label)
{
    // A label without a picture gives a null image, which is why the callers check the first one
    // before comparing.
    return label->pixmap(Qt::ReturnByValue).toImage();
}

void sendMove(QWidget* target, const QPoint& global, Qt::MouseButtons buttons)
{
    // The local point is worked out anew for each event, because a drag moves the window under a
    // fixed global point. In a move event button() is NoButton; the held buttons are passed
    // separately.
    QMouseEvent event(QEvent::MouseMove, target->mapFromGlobal(global), global, Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void sendRelease(QWidget* target, const QPoint& global)
{
    // The released button is named as the cause and is no longer among the held ones, as in a real
    // release.
    QMouseEvent event(QEvent::MouseButtonRelease, target->mapFromGlobal(global), global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

TEST_F(PreferencesTest, IsRegisteredWhileItExistsAndConnectsEverything)
{
    // Capturing starts before the dialog is made, so that messages from its construction are
    // caught too.
    LogCapture log;
    makeDialog();
    EXPECT_EQ(Preference::GetInstance(), dialog);
    // A second creation hands back the existing dialog instead of making another.
    EXPECT_EQ(Preference::CreateInstance(nullptr), dialog);
    EXPECT_EQ(GetPreferenceDialog(), dialog);
    EXPECT_FALSE(dialog->isVisible());
    dialog->ShowAtTab(-1);
    EXPECT_FALSE(log.contains("SafeConnection failed"));

    // Deleting the dialog must also clear both ways of reaching it. The fixture's pointer is reset
    // so that nothing later uses the deleted object.
    delete dialog;
    dialog = nullptr;
    EXPECT_EQ(Preference::GetInstance(), nullptr);
    EXPECT_EQ(GetPreferenceDialog(), nullptr);
}

TEST_F(PreferencesTest, WindowIsFramelessWithItsWidgetTreeAndOpensOnGeneral)
{
    makeDialog();
    dialog->ShowAtTab(-1);
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->objectName(), QStringLiteral("Preference"));
    EXPECT_EQ(dialog->size(), QSize(712, 429));
    EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Preferences"));
    for (const char* name : {"centralWidget",
                             "tabWidget",
                             "tabWidgetPage0",
                             "frame0",
                             "frame1",
                             "frame2",
                             "customTitleBar",
                             "clb_TB_L",
                             "clb_TB_2",
                             "clb_TB_5",
                             "clb_TB_R",
                             "frame_2",
                             "lb_leftLine",
                             "lb_rightLine",
                             "windowBorder",
                             "groupBox",
                             "le_deviceNameValue",
                             "brightnessSliderbar",
                             "clb_updateFW",
                             "clb_updateSW",
                             "clb_forgetDevice",
                             "tw_account",
                             "addAccountExplanationLabel",
                             "plusAccountButton",
                             "minusAccountButton",
                             "accountDetailsFrame",
                             "openWebsiteButton",
                             "profilesTable",
                             "cb_devices_prof",
                             "cb_devices_general",
                             "autoActivateComboBox"})
        EXPECT_NE(child<QWidget>(name), nullptr) << name;
    // The numbers fit together: the border starts at 30, one pixel above the end of the 31-pixel
    // title bar, and 30 + 399 reaches the window's height of 429. The central widget leaves one
    // pixel free at the left, right and bottom: 1 + 710 = 711 of 712, and 35 + 393 = 428 of 429.
    EXPECT_EQ(child<QWidget>("customTitleBar")->geometry(), QRect(0, 0, 712, 31));
    EXPECT_EQ(child<QWidget>("centralWidget")->geometry(), QRect(1, 35, 710, 393));
    EXPECT_EQ(child<QWidget>("windowBorder")->geometry(), QRect(0, 30, 712, 399));
    EXPECT_EQ(child<QLabel>("clb_TB_2")->text(), QStringLiteral("Preferences"));
    EXPECT_EQ(child<QLabel>("lb_text2")->text(), QStringLiteral("Software Version:"));
    EXPECT_EQ(child<QLabel>("lb_softVerText")->text(), QLatin1String(kTessalyPadVersion));
    EXPECT_EQ(child<QLabel>("label")->text(), QStringLiteral("Tessaly Pad is powered by Qt."));

    auto* tabs = child<QTabWidget>("tabWidget");
    EXPECT_EQ(tabs->currentIndex(), 0);
    // The captions are painted into the tab icons, so the tab texts must stay empty or they would
    // appear beside the pictures.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(tabs->tabText(i).isEmpty());
        EXPECT_FALSE(tabs->tabIcon(i).isNull());
    }
    // The line under the tabs leaves a gap of one tab's width under the
    // current tab: 91 pixels from x = 8 on the General tab.
    const int lineY = child<QLabel>("lb_leftLine")->y();
    // The height of the line is read from the widget, so the checks fix only its horizontal extent
    // and its thickness of one pixel.
    EXPECT_EQ(child<QLabel>("lb_leftLine")->geometry(), QRect(0, lineY, 8, 1));
    EXPECT_EQ(child<QLabel>("lb_rightLine")->geometry(), QRect(99, lineY, 712 - 99, 1));
    keepForReview(QStringLiteral("general-no-keypad"));

    tabs->setCurrentIndex(2);
    // The third tab starts at 8 + 2 * 91 = 190 and ends at 190 + 91 = 281, where the right line
    // takes over.
    EXPECT_EQ(child<QLabel>("lb_leftLine")->geometry(), QRect(0, lineY, 190, 1));
    EXPECT_EQ(child<QLabel>("lb_rightLine")->geometry(), QRect(281, lineY, 712 - 281, 1));
    keepForReview(QStringLiteral("profiles"));

    // The current tab's caption differs from the others'.
    const QImage general = tabs->tabIcon(0).pixmap(QSize(91, 25)).toImage();
    // The first picture of the General caption was taken while Profiles was current. Going back
    // makes General current, so the same tab must now give a different picture.
    tabs->setCurrentIndex(0);
    EXPECT_FALSE(picturesMatch(tabs->tabIcon(0).pixmap(QSize(91, 25)).toImage(), general));
}

TEST_F(PreferencesTest, OpenedFirstAtTheAccountsTabShowsThatTabAndItsGap)
{
    makeDialog();
    // Called by name through the meta-object, so the slot must keep this name and stay invokable.
    // It is also the first showing of this dialog, which proves that the start on General does not
    // override the tab asked for.
    QMetaObject::invokeMethod(dialog, "ShowAccountsTab");
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(child<QTabWidget>("tabWidget")->currentIndex(), 1);
    const QLabel* left = child<QLabel>("lb_leftLine");
    // The second tab's gap runs from 8 + 91 = 99 to 99 + 91 = 190.
    EXPECT_EQ(left->width(), 99);
    EXPECT_EQ(child<QLabel>("lb_rightLine")->x(), 190);
    EXPECT_FALSE(child<QTabWidget>("tabWidget")->tabIcon(1).isNull());
    keepForReview(QStringLiteral("accounts-empty"));

    // Later openings keep the tab unless they name one.
    dialog->hide();
    // The value -1 names no tab, so the dialog must come back on Accounts, the tab it was hidden
    // with.
    dialog->ShowAtTab(-1);
    EXPECT_EQ(child<QTabWidget>("tabWidget")->currentIndex(), 1);
    QMetaObject::invokeMethod(dialog, "ShowProfilesTab");
    EXPECT_EQ(child<QTabWidget>("tabWidget")->currentIndex(), 2);
}

TEST_F(PreferencesTest, CloseButtonShowsHoverAndPressedPicturesAndHidesTheDialog)
{
    makeDialog();
    dialog->ShowAtTab(-1);
    auto* close = child<ClickLabel>("clb_TB_5");
    // Taken before any event reaches the button; the later pictures are compared with this one.
    const QImage plain = shownPicture(close);
    ASSERT_FALSE(plain.isNull());
    EXPECT_EQ(close->height(), 31);
    EXPECT_EQ(close->toolTip(), QStringLiteral("Close"));

    // Enter and Leave are sent directly, so the outcome does not hang on where the real pointer
    // is.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(close, &enter);
    EXPECT_FALSE(picturesMatch(shownPicture(close), plain));
    QTest::mousePress(close, Qt::LeftButton);
    EXPECT_FALSE(picturesMatch(shownPicture(close), plain));
    // Leave comes while the button is still pressed, so it has to clear both the hover and the
    // pressed look.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(close, &leave);
    EXPECT_TRUE(picturesMatch(shownPicture(close), plain));

    // A full click, press and release, is what closes. The dialog is hidden and not deleted, so it
    // can still be asked whether it is visible.
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
}

// The note at the bottom of the General tab lies inside the page the tab
// bar leaves, so it is seen.
TEST_F(PreferencesTest, TheGeneralTabsNoteStandsInsideItsPage)
{
    makeDialog();
    dialog->ShowAtTab(0);
    auto* page = child<QWidget>("tabWidgetPage0");
    auto* note = child<QLabel>("label");
    ASSERT_TRUE(page && note);
    ASSERT_TRUE(note->isVisible());
    // mapTo() turns the note's corner into the page's coordinates, whatever widgets lie between
    // them. The whole rectangle must fit, so a note cut off at the bottom fails even if its top
    // can be seen.
    const QRect onPage(note->mapTo(page, QPoint(0, 0)), note->size());
    EXPECT_TRUE(page->rect().contains(onPage)) << onPage.y() << "+" << onPage.height() << " in " << page->height();
    // The page's rectangle starts at (0, 0), so this demands that the frame fills the page
    // exactly.
    EXPECT_EQ(child<QWidget>("frame0")->geometry(), page->rect());
    // Nor does the window's content area cut it off.
    auto* content = child<QWidget>("centralWidget");
    // The same test against an outer ancestor: a note that fits its page could still be cut off if
    // the page reached beyond the content area.
    const QRect inContent(note->mapTo(content, QPoint(0, 0)), note->size());
    EXPECT_TRUE(content->rect().contains(inContent)) << inContent.bottom() << " in " << content->height();
}

// The dialog opens centred over the main window, also after the main window
// moved, until the user drags it elsewhere; a question asked while it is
// the active window stands over it, not over the middle of the screen.
TEST_F(PreferencesTest, OpensCentredOverTheMainWindowAndItsQuestionsOverIt)
{
    // Within the test screen (800 x 600), with room for the dialog over it.
    mainWindow->setGeometry(40, 20, 754, 560);
    // The main window spans x 40 to 794 and y 20 to 580, which leaves the 712 x 429 dialog 42
    // pixels to spare in width and 131 in height.
    mainWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow));
    makeDialog();
    // Compares the centres of the outer frames, so any window decoration counts for both windows.
    auto centred = [&](const QWidget* window, const QWidget* over) {
        return window->frameGeometry().center() == over->frameGeometry().center();
    };
    dialog->ShowAtTab(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_TRUE(centred(dialog, mainWindow)) << dialog->frameGeometry().x() << "," << dialog->frameGeometry().y();
    keepForReview(QStringLiteral("general-over-main-window"));

    dialog->hide();
    // Moved while the dialog is hidden, so a position remembered from the first opening would fail
    // the next check.
    mainWindow->move(20, 30);
    dialog->ShowAtTab(-1);
    EXPECT_TRUE(centred(dialog, mainWindow));

    // A question from the dialog.
    dialog->activateWindow();
    // The question is placed over the active window, so the test must wait until the dialog really
    // is active before asking.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    QRect asked;
    {
        // Set up before the question, since the call below does not return until the box is
        // closed. The geometry is noted while the box still stands; closing it lets the call go
        // on.
        ModalAnswer answer([&](QWidget* box) {
            asked = box->frameGeometry();
            box->close();
        });
        showStyledMessageBox(QStringLiteral("Question?"), QString(), QStringLiteral("Yes"), QStringLiteral("No"), false,
                             QString(), nullptr, false);
        // Without an answer the noted rectangle would still be empty, and the comparison of
        // centres would mean nothing.
        ASSERT_TRUE(answer.answered());
    }
    EXPECT_EQ(asked.center(), dialog->frameGeometry().center());

    // Put elsewhere by the user, it opens there again.
    dialog->move(40, 30);
    // A move made by the test counts as the user's. Centred over the main window at (20, 30), the
    // dialog would stand at about y = 95, so ending at y = 30 shows that it was not centred again.
    dialog->hide();
    dialog->ShowAtTab(-1);
    EXPECT_EQ(dialog->pos(), QPoint(40, 30));
}

TEST_F(PreferencesTest, DragsOnlyFromTheTitleStripAndNeverOverTheCloseButton)
{
    makeDialog();
    dialog->ShowAtTab(-1);
    dialog->move(100, 100);
    // Read back after the move, so the points below start from where the window really is.
    const QPoint origin = dialog->pos();

    // A move that starts below the strip does nothing, nor one without the
    // left button.
    sendMove(dialog, origin + QPoint(300, 40), Qt::LeftButton);
    // A drag takes two moves: one to take hold and one to shift the window. Both are sent here
    // too, so that a drag begun below the strip would show.
    sendMove(dialog, origin + QPoint(320, 60), Qt::LeftButton);
    EXPECT_EQ(dialog->pos(), origin);
    // The release ends the attempt, so it cannot carry over into the next one.
    sendRelease(dialog, origin + QPoint(320, 60));
    sendMove(dialog, origin + QPoint(300, 10), Qt::NoButton);
    EXPECT_EQ(dialog->pos(), origin);

    // Inside the strip the drag starts, and it goes on outside it.
    sendMove(dialog, origin + QPoint(300, 10), Qt::LeftButton);
    // The first move only marks the grip at (300, 10). This one lies (10, 5) further on, and the
    // window shifts by just that.
    sendMove(dialog, origin + QPoint(310, 15), Qt::LeftButton);
    EXPECT_EQ(dialog->pos(), origin + QPoint(10, 5));
    sendMove(dialog, origin + QPoint(330, 95), Qt::LeftButton);
    // The shift is counted from the grip and not from the last step: (330, 95) - (300, 10) = (30,
    // 85). The point is far below the strip, which matters only where a drag starts.
    EXPECT_EQ(dialog->pos(), origin + QPoint(30, 85));
    sendRelease(dialog, origin + QPoint(330, 95));

    // Over the close button the window stays put.
    const QPoint start = dialog->pos();
    auto* close = child<ClickLabel>("clb_TB_5");
    QEvent enter(QEvent::Enter);
    // The Enter sent to the button is what blocks the drag. The moves below go to the dialog and
    // start at the same place in the strip from which dragging worked above.
    QApplication::sendEvent(close, &enter);
    sendMove(dialog, start + QPoint(300, 10), Qt::LeftButton);
    sendMove(dialog, start + QPoint(340, 20), Qt::LeftButton);
    EXPECT_EQ(dialog->pos(), start);
    sendRelease(dialog, start + QPoint(340, 20));
}

TEST_F(PreferencesTest, EscapeIsSwallowedAndTypingInTheNameFieldStaysThere)
{
    // The keypad is plugged in before the dialog is made, so the dialog has a device to name when
    // it opens.
    plug("TPK000000031");
    makeDialog();
    dialog->ShowAtTab(0);
    // A plain QDialog rejects itself on Escape and would be hidden here.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());

    auto* name = child<QLineEdit>("le_deviceNameValue");
    name->setFocus();
    name->setText(QStringLiteral("Deck"));
    // Position 4 is behind the last letter of "Deck", so Backspace removes the "k". The key must
    // reach the field and must not be swallowed or close the dialog.
    name->setCursorPosition(4);
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_EQ(name->text(), QStringLiteral("Dec"));
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(PreferencesTest, ClosingHidesAndHasTheKeyEditorRedrawTheDisplayedKeypad)
{
    plug("TPK000000032");
    makeDialog();
    dialog->ShowAtTab(-1);
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->GetDisplayedModel();
    ASSERT_NE(model, nullptr);
    // The spy starts after the dialog is shown, so redraws caused by the opening are not counted
    // and the one signal below comes from closing.
    QSignalSpy redraw(model, &KTXActionsGridViewModel::ModelUpdateAllUISignal);
    EXPECT_TRUE(dialog->close());
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_EQ(redraw.count(), 1);
    // The signal's first argument names the keypad to redraw, which must be the one displayed.
    EXPECT_EQ(redraw.at(0).at(0).toString(), QString::fromStdString(deviceIdOf("TPK000000032")));

    // The end of the session closes it too.
    dialog->ShowAtTab(-1);
    // Called by name, with the result checked, so a renamed or missing slot fails here and not in
    // the checks below.
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "onEndOfSession"));
    EXPECT_FALSE(dialog->isVisible());
    // The spy keeps counting: one redraw from close() and one from the end of the session. Showing
    // the dialog again in between must add none.
    EXPECT_EQ(redraw.count(), 2);
}
