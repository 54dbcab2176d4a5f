// The sound board form: the play key's file (dialog, typed, dropped), its
// play mode and volume, what a new file does to the key's playing sound,
// and the stop key's bare form. Sounds play through the driven media
// player of the sound board tests, never through a sound card.
#include "OpenFormsSupport.h"
#include "SoundTestSupport.h"

#include "actions/KA_SoundBoard.h"
#include "actions/KTXActionCreator.h"
#include "actions/soundboard/KTXSoundBoardManager.h"
#include "editor/DetailView.h"
#include "editor/forms/FormSoundBoard.h"
#include "editor/forms/PathFieldEdit.h"
#include "gui/KTXComboBox.h"
#include "support/ModalAnswer.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QUrl>

using namespace formstest;
using namespace openformstest;

namespace {

const std::string kPlay = "com.korvain.tessalypad.soundboard.playaudio";
const std::string kStop = "com.korvain.tessalypad.soundboard.stopaudioplay";

// Builds the JSON of a play key. The path goes in unescaped, so it must hold no quote or
// backslash.
std::string playKey(const std::string& path, int actionType, int volume = 50, const std::string& title = "")
{
    return actionstest::key(kPlay, title,
                            R"({"path":")" + path + R"(","actionType":)" + std::to_string(actionType) +
                                R"(,"volume":)" + std::to_string(volume) + "}");
}

// Fixture around one saved page with play and stop keys. Tests compare three views of a key: the
// open form's widgets, the action in memory (soundAt) and the page as saved (savedSettings,
// savedTitle). A change made through the form should reach all three, while a change that must not
// happen is caught by the manifest marker or by counting the form's update signals.
class SoundBoardFormTest : public FormsTest
{
protected:
    void SetUp() override
    {
        FormsTest::SetUp();
        ASSERT_TRUE(files.isValid());
        // The file must be written and its path known before showPage, because key (4,0) stores
        // that path.
        sound = files.filePath(QStringLiteral("long.wav"));
        soundtest::writeBytes(sound, soundtest::wavData(2000));
        // (0,0) play, empty; (1,0) stop; (2,0) play with an unknown mode;
        // (3,0) play with a title; (4,0) play of a stored sound.
        showPage(std::string("{") + R"("0,0":)" + playKey("", 1) + R"(,"1,0":)" + actionstest::key(kStop, "", "null") +
                 R"(,"2,0":)" + playKey("/sounds/a.wav", 5) + R"(,"3,0":)" + playKey("", 0, 50, "Mine") + R"(,"4,0":)" +
                 playKey(sound.toStdString(), 2, 50) + "}");
    }

    void TearDown() override
    {
        // The manager is a single instance shared by all tests, so a sound left playing would
        // carry over into the next one. It is stopped while the driven players still exist.
        KTXSoundBoardManager::GetInstance()->StopAllPlayers();
        FormsTest::TearDown();
    }

    // Returns null with a recorded failure when the key opens another kind of form; callers assert
    // on the result before using it.
    FormSoundBoard* openSoundForm(int column, int row)
    {
        auto* form = qobject_cast<FormSoundBoard*>(open(column, row));
        EXPECT_NE(form, nullptr);
        return form;
    }

    // Null when the key's action is of another class, so startSound and soundPlays may be called
    // for play keys only.
    KA_SoundBoard* soundAt(int column, int row) const { return dynamic_cast<KA_SoundBoard*>(actionAt(column, row)); }

    // Finds the dialog as a child of the form and checks that the form itself reports the same
    // one, null included.
    QFileDialog* openDialog(FormSoundBoard* form)
    {
        QTest::mouseClick(const_cast<QToolButton*>(form->ui().tb_browser), Qt::LeftButton);
        QFileDialog* dialog = form->findChild<QFileDialog*>();
        EXPECT_EQ(dialog, form->fileDialog());
        return dialog;
    }

    void choose(FormSoundBoard* form, const QString& path)
    {
        QFileDialog* dialog = openDialog(form);
        ASSERT_NE(dialog, nullptr);
        answerDialog(dialog, path);
        // The form must have let go of the dialog before the next choose, or a later openDialog
        // could meet the old one.
        ASSERT_TRUE(waitUntil([&] { return form->fileDialog() == nullptr; }));
    }

    nlohmann::json savedSettings(int column, int row) const { return savedKey(column, row)["Settings"]; }
    std::string savedTitle(int column, int row) const
    {
        return savedKey(column, row)["States"][0].value("Title", std::string());
    }

    // Sends the enter and drop events straight to the viewport, where a text edit receives them.
    // Delivery is synchronous, so the mime data on the stack outlives both events. True only when
    // both events were accepted.
    static bool dropOnField(PathFieldEdit* field, const QList<QUrl>& urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field->viewport(), &enter);
        QDropEvent dropEvent(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field->viewport(), &dropEvent);
        return enter.isAccepted() && dropEvent.isAccepted();
    }

    // Starts the key's sound as a press does; whether it plays.
    bool startSound(int column, int row)
    {
        KA_SoundBoard* action = soundAt(column, row);
        action->ProcessKeyDown();
        action->ProcessKeyUp();
        return KTXSoundBoardManager::GetInstance()->IsPlaying(action->BuildPlayerId());
    }
    bool soundPlays(int column, int row) const
    {
        return KTXSoundBoardManager::GetInstance()->IsPlaying(soundAt(column, row)->BuildPlayerId());
    }

    // Declared first, so it is in place before SetUp runs and is the last of these members to go.
    soundtest::UseDrivenPlayers driven;
    QTemporaryDir files;
    QString sound;
};

TEST_F(SoundBoardFormTest, ThePlayKeysFormShowsItsRowsAndSavesNothingOnOpening)
{
    // Marked before the form opens, so a save during opening would remove the marker checked
    // below.
    markManifest(store->folderOf("A"));
    FormSoundBoard* form = openSoundForm(4, 0);
    ASSERT_NE(form, nullptr);
    const FormSoundBoardUi& ui = form->ui();
    EXPECT_EQ(ui.common.lb_text1->text(), QStringLiteral("File:"));
    EXPECT_EQ(ui.lb_AudioActionType->text(), QStringLiteral("Action:"));
    EXPECT_EQ(ui.lb_AudioVolume->text(), QStringLiteral("Volume:"));
    EXPECT_EQ(ui.le_path->toPlainText(), expectedDisplay(sound, ui.le_path));
    EXPECT_EQ(ui.le_path->toolTip(), QStringLiteral("Supported Formats:  mp3, wav, m4a, m4b, m4p, mov, mp4, aiff"));
    EXPECT_EQ(ui.cb_Effects->count(), 3);
    EXPECT_EQ(ui.cb_Effects->currentText(), QStringLiteral("Play / Restart"));
    EXPECT_EQ(ui.sl_AudioVolume->value(), 50);
    EXPECT_EQ(ui.sl_AudioVolume->minimum(), 0);
    EXPECT_EQ(ui.sl_AudioVolume->maximum(), 100);
    EXPECT_EQ(ui.common.pb_refresh->toolTip(), QString()); // no refresh function
    EXPECT_TRUE(manifestMarked(store->folderOf("A")));

    // The dialog: one existing sound file, the sound filter.
    QFileDialog* dialog = openDialog(form);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(form->fileDialog(), dialog);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->nameFilters(),
              QStringList{QStringLiteral("Sounds (*.mp3 *.wav *.m4a *.m4b *.m4p *.mov *.mp4 *.aiff )")});
    // Closing the form closes it.
    QPointer<QFileDialog> open = dialog;
    // Showing the stop key's form replaces the play key's form, so form, ui and dialog must not be
    // used from here on.
    createPropertyInspector(window->view, page(), KTXKeyPosition{1, 0}, actionAt(1, 0));
    // Deferred deletions are carried out now instead of waiting for the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(open.isNull());
}

TEST_F(SoundBoardFormTest, TheStopKeysFormIsTheCommonPartAlone)
{
    markManifest(store->folderOf("A"));
    FormSoundBoard* form = openSoundForm(1, 0);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->soundBoardAction(), nullptr);
    const FormSoundBoardUi& ui = form->ui();
    // The list type is spelled out because the widgets are of different classes and share only the
    // QWidget base.
    for (QWidget* widget : std::initializer_list<QWidget*>{ui.common.lb_text1, ui.lb_AudioActionType, ui.lb_AudioVolume,
                                                           ui.le_path, ui.sl_AudioVolume, ui.tb_browser, ui.cb_Effects})
        EXPECT_FALSE(widget->isVisible()) << widget->objectName().toStdString();
    EXPECT_TRUE(ui.common.le_title->isVisible());
    EXPECT_TRUE(ui.common.clb_icon->isVisible());
    // Nothing opens or saves.
    QMetaObject::invokeMethod(form, "SelectFile");
    // The hidden controls cannot be operated by mouse, so their slots are called by name. With no
    // sound action behind the form they must leave the page unsaved.
    QMetaObject::invokeMethod(form, "onEffectSelectionChanged", Q_ARG(int, 1));
    QMetaObject::invokeMethod(form, "onVolumeChanged", Q_ARG(int, 80));
    EXPECT_EQ(form->findChild<QFileDialog*>(), nullptr);
    EXPECT_TRUE(manifestMarked(store->folderOf("A")));
    QTest::mouseClick(ui.common.pb_refresh, Qt::LeftButton);
    EXPECT_EQ(openForm(), form); // the refresh button does nothing
}

TEST_F(SoundBoardFormTest, PlayModesAreStoredByTheirNumbersAndAnUnknownOneShowsPlayStop)
{
    FormSoundBoard* form = openSoundForm(2, 0);
    ASSERT_NE(form, nullptr);
    KTXComboBox* modes = form->ui().cb_Effects;
    EXPECT_EQ(modes->currentText(), QStringLiteral("Play / Stop"));
    EXPECT_EQ(soundAt(2, 0)->actionType, 1);         // in memory
    // Mode 5 becomes 1 in memory while the page still says 5: showing an unknown mode does not
    // write the replacement back.
    EXPECT_EQ(savedSettings(2, 0)["actionType"], 5); // the page keeps its value

    // The order makes each pick a real change: the action starts at 1, then goes to 0, 2 and back
    // to 1. The stored numbers are checked against the texts, so they need not follow the order of
    // the list.
    const struct
    {
        const char* text;
        int stored;
    } picks[] = {{"Play / Overlap", 0}, {"Play / Restart", 2}, {"Play / Stop", 1}};
    for (const auto& pick : picks) {
        SCOPED_TRACE(pick.text);
        // Through the popup, as a user picks.
        QAction* entry = nullptr;
        // Set up before showPopup so that it is ready when the popup appears. The popup is closed
        // even when no entry matches, so the test goes on to fail at the null check instead of
        // hanging on an open menu.
        ModalAnswer answer([&](QWidget* popup) {
            auto* menu = qobject_cast<QMenu*>(popup);
            for (QAction* action : menu ? menu->actions() : QList<QAction*>())
                if (action->text() == QString::fromUtf8(pick.text))
                    entry = action;
            if (entry)
                entry->trigger();
            popup->close();
        });
        modes->showPopup();
        ASSERT_TRUE(waitUntil([&] { return answer.answered(); }));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(modes->currentText(), QString::fromUtf8(pick.text));
        EXPECT_EQ(soundAt(2, 0)->actionType, pick.stored);
        EXPECT_EQ(savedSettings(2, 0)["actionType"], pick.stored);
    }
}

TEST_F(SoundBoardFormTest, EveryVolumeStepIsStoredSavedAndGivenToThePlayingSound)
{
    // The sound has to be running before the slider moves, since the last check reads the volume
    // of its player.
    ASSERT_TRUE(startSound(4, 0));
    FormSoundBoard* form = openSoundForm(4, 0);
    ASSERT_NE(form, nullptr);
    QSlider* slider = form->ui().sl_AudioVolume;
    ASSERT_EQ(slider->value(), 50);
    // One key press is one step, and the page is read after each: 50 becomes 51, then 52. Saving
    // only at the end of a series would fail the first check.
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(savedSettings(4, 0)["volume"], 51);
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(savedSettings(4, 0)["volume"], 52);
    EXPECT_EQ(soundAt(4, 0)->volume, 52);
    ASSERT_FALSE(soundtest::drivenPlayers().empty());
    EXPECT_EQ(soundtest::drivenPlayers().back()->volume, 52);
}

// Runs each file through the dialog while the key's old sound is playing, then checks the sound,
// the saved page, the title field, the path field and the signal count.
TEST_F(SoundBoardFormTest, ANewFileStopsTheKeysSoundAndProposesItsBaseNameAsTitle)
{
    // A proposed title has at most ten characters. Only the last extension is cut, so two.dots.m4a
    // gives two.dots. The 14 characters of fourteenchars1 become the first nine and a dot, while
    // exactly10c has just ten and stays whole.
    const struct
    {
        const char* file;
        const char* title;
    } cases[] = {
        {"beep.wav", "beep"},
        {"fourteenchars1.mp3", "fourteenc."},
        {"exactly10c.aiff", "exactly10c"},
        {"no extension", "no extens."},
        {"two.dots.m4a", "two.dots"},
        {"notes.txt", "notes"}, // a text file as sound is taken as it is
    };
    FormSoundBoard* form = openSoundForm(0, 0);
    ASSERT_NE(form, nullptr);
    QSignalSpy emits(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = files.filePath(QString::fromUtf8(c.file));
        soundtest::writeBytes(path, soundtest::wavData(1000));
        // A title already present is kept, so without clearing it the title from the previous case
        // would block the new proposal.
        form->mTitleEdit->clear();
        // Puts the long sound back, so that the key has something to play and the chosen file
        // differs from the one set; choosing the same file changes nothing.
        soundAt(0, 0)->SetPath(sound.toStdString());
        ASSERT_TRUE(startSound(0, 0));
        // Counted after the preparation above, so signals caused by it do not enter the
        // comparison: one choice must give exactly one signal.
        const int before = emits.count();
        choose(form, path);
        EXPECT_FALSE(soundPlays(0, 0));
        EXPECT_EQ(savedSettings(0, 0)["path"], path.toStdString());
        EXPECT_EQ(savedTitle(0, 0), c.title);
        EXPECT_EQ(form->mTitleEdit->toPlainText(), QString::fromUtf8(c.title));
        EXPECT_EQ(form->ui().le_path->toPlainText(), expectedDisplay(path, form->ui().le_path));
        EXPECT_EQ(emits.count(), before + 1);
    }

    // A title the user gave stays.
    FormSoundBoard* titled = openSoundForm(3, 0);
    ASSERT_NE(titled, nullptr);
    // Key (3,0) was stored with the title Mine, so the new path is saved but no base name is
    // proposed.
    choose(titled, sound);
    EXPECT_EQ(savedSettings(3, 0)["path"], sound.toStdString());
    EXPECT_EQ(savedTitle(3, 0), "Mine");
}

// The file already set chosen again, an empty selection and a dropped web
// link change nothing, and the key's sound plays on.
TEST_F(SoundBoardFormTest, TheSameFileAnEmptySelectionAndAWebLinkChangeNothing)
{
    // Started once for all cases; if one of them stopped the sound, that case and those after it
    // would fail.
    ASSERT_TRUE(startSound(4, 0));
    FormSoundBoard* form = openSoundForm(4, 0);
    ASSERT_NE(form, nullptr);
    QSignalSpy emits(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    // The drop results are ignored here, because what counts is that nothing changes, whether or
    // not the field accepts the event.
    const struct
    {
        const char* name;
        std::function<void()> act;
    } cases[] = {
        {"same file", [&] { choose(form, sound); }},
        {"empty selection", [&] { choose(form, QString()); }},
        {"web link dropped",
         [&] { dropOnField(form->ui().le_path, {QUrl(QStringLiteral("https://example.org/a.mp3"))}); }},
        {"nothing dropped", [&] { dropOnField(form->ui().le_path, {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Marked anew for each case, so a save in one case does not make the following ones fail
        // as well.
        markManifest(store->folderOf("A"));
        c.act();
        EXPECT_TRUE(manifestMarked(store->folderOf("A")));
        EXPECT_EQ(soundAt(4, 0)->path, sound.toStdString());
        EXPECT_TRUE(soundPlays(4, 0));
        // The spy is never cleared, so zero holds for all cases up to this one.
        EXPECT_EQ(emits.count(), 0);
    }
}

TEST_F(SoundBoardFormTest, DroppedFilesAreTakenWithoutAnExtensionTestOnlyTheFirst)
{
    FormSoundBoard* form = openSoundForm(0, 0);
    ASSERT_NE(form, nullptr);
    const QString text = files.filePath(QStringLiteral("my notes.txt"));
    writeFile(text.toStdString(), "not a sound");
    // Two files are dropped in one go. The text file comes first and is stored; the real sound
    // behind it is ignored. The base name has eight characters and so becomes the title uncut.
    EXPECT_TRUE(dropOnField(form->ui().le_path, {QUrl::fromLocalFile(text), QUrl::fromLocalFile(sound)}));
    EXPECT_EQ(savedSettings(0, 0)["path"], text.toStdString());
    EXPECT_EQ(savedTitle(0, 0), "my notes");
    EXPECT_EQ(form->ui().le_path->toPlainText(), expectedDisplay(text, form->ui().le_path));
}

TEST_F(SoundBoardFormTest, TypedPathsAreStoredAsTypedWhileTheFieldHasTheFocus)
{
    FormSoundBoard* form = openSoundForm(4, 0);
    ASSERT_NE(form, nullptr);
    PathFieldEdit* field = form->ui().le_path;
    // Text set by the program without focus must not reach the key, or the shortened display form
    // could overwrite the stored path.
    field->setPlainText(QStringLiteral("/not/followed")); // no focus: not taken
    EXPECT_EQ(savedSettings(4, 0)["path"], sound.toStdString());

    // A widget has the focus only in an active window, so the window is activated before the
    // click.
    field->window()->activateWindow();
    QTest::mouseClick(field->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    EXPECT_EQ(field->toPlainText(), sound); // the whole path to edit
    // Selects the whole path, so the first typed character replaces it instead of being added to
    // it.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    // The backslash is escaped for C++, so the typed text is //srv\x y.wav. The double slash, the
    // backslash and the blank must all survive, with no path clean-up and no quotes added in the
    // saved value.
    QTest::keyClicks(field, QStringLiteral("//srv\\x y.wav"));
    EXPECT_EQ(savedSettings(4, 0)["path"], "//srv\\x y.wav"); // exactly as typed
    EXPECT_EQ(savedTitle(4, 0), "");                          // typing proposes no title

    // Leaving the field switches it from the full path to the display form, which has quotes here
    // because of the blank. The stored path must stay without them.
    form->mTitleEdit->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return !field->hasFocus(); }));
    EXPECT_EQ(field->toPlainText(), expectedDisplay(QStringLiteral("//srv\\x y.wav"), field));
    // Repeats the check from the start, now after the field has had the focus and lost it: having
    // been edited once must not leave it storing later text.
    field->setPlainText(QStringLiteral("/not/followed/either"));
    EXPECT_EQ(savedSettings(4, 0)["path"], "//srv\\x y.wav");
}

TEST_F(SoundBoardFormTest, AFormWhoseActionNoModelHoldsStaysBare)
{
    // The action is created on its own and never put on the page; SetUp leaves (4,2) empty. It is
    // declared before the form, so it outlives the form that points to it.
    std::unique_ptr<KTXAction> action(KTXActionCreator::CreateActionWithDefaultSettings(kPlay, ""));
    ASSERT_NE(action, nullptr);
    FormSoundBoard form(page(), KTXKeyPosition{4, 2}, action.get());
    EXPECT_EQ(form.ui().common.lb_actionTypeText->text(), QString());
    EXPECT_EQ(form.ui().le_path->toPlainText(), QString());
    EXPECT_EQ(form.ui().common.lb_text1->text(), QString());
    EXPECT_EQ(form.ui().cb_Effects->count(), 0);
    // Even with the browse button clicked, the form must open no dialog, since it has no key to
    // give a file to.
    QTest::mouseClick(const_cast<QToolButton*>(form.ui().tb_browser), Qt::LeftButton);
    EXPECT_EQ(form.findChild<QFileDialog*>(), nullptr);
}

// Saves a picture of each form for viewing; the only checks are that both forms open.
TEST_F(SoundBoardFormTest, GalleryOfBothForms)
{
    FormSoundBoard* form = openSoundForm(4, 0);
    ASSERT_NE(form, nullptr);
    saveToGallery(form->grab().toImage(), QStringLiteral("soundboard_play.png"));
    form = openSoundForm(1, 0);
    ASSERT_NE(form, nullptr);
    saveToGallery(form->grab().toImage(), QStringLiteral("soundboard_stop.png"));
}

} // namespace
