// The application binding of the Profiles tab: the chooser's entries, the
// picks, the executable chooser ("Other..."), the warnings, the foreground
// watch that a binding starts, and, on a private X server, a bound helper
// program's window that becomes active and puts its profile on the keypad.
#include "ProfilesTestSupport.h"

#include "AppsTestSupport.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "foundation/Settings.h"
#include "foundation/orv/OrvFile.h"
#include "gui/ApplicationIcons.h"
#include "gui/ForegroundWatch.h"
#include "gui/KTXComboBox.h"
#include "gui/RunningApplications.h"
#include "preferences/PreferenceTesting.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileManager.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace preferencestest;

namespace {

// The binding stored in a manifest ("" when it has none; "?" when it cannot
// be read).
std::string boundIn(const std::string& manifest)
{
    const nlohmann::json page = nlohmann::json::parse(manifest, nullptr, false);
    return page.is_object() ? page.value("AppIdentifier", std::string()) : std::string("?");
}

// Stands in for the system side of the foreground watch.
class RecordingHook : public ForegroundWindowHook
{
public:
    bool Install(KTXForegroundWindowWatchdog*) override
    {
        ++installs;
        return true;
    }
    void Remove() override {}
    int installs = 0;
};

class ProfileBinding : public ProfilesTest
{
protected:
    void SetUp() override
    {
        ProfilesTest::SetUp();
        SetForegroundWindowHook(&hook);
        // Two running applications, as the desktop reported them last.
        program = makeProgram("editor");
        other = makeProgram("player");
        PreferenceTesting::SetRunningApplicationsSource([this] {
            g_runningApplications = {
                {1, QStringLiteral("Editor"), QString::fromStdString(program), QPixmap()},
                {2, QStringLiteral("Player"), QString::fromStdString(other), QPixmap()},
            };
        });
        g_runningApplications.clear();
    }
    void TearDown() override
    {
        SetForegroundWindowHook(nullptr);
        PreferenceTesting::SetRunningApplicationsSource({});
        g_runningApplications.clear();
        ProfilesTest::TearDown();
    }

    // A copy of `sleep` at a private path; its canonical path.
    std::string makeProgram(const std::string& name)
    {
        const QString path = folder.filePath(QString::fromStdString(name));
        QFile::copy(QStringLiteral("/bin/sleep"), path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return QFileInfo(path).canonicalFilePath().toStdString();
    }

    KTXComboBox* chooser() const { return child<KTXComboBox>("autoActivateComboBox"); }
    QStringList entries() const
    {
        // The chooser tells only its current text: each entry is made current
        // in turn (silently), then the current one again.
        QStringList texts;
        const int current = chooser()->currentIndex();
        for (int i = 0; i < chooser()->count(); ++i) {
            chooser()->setCurrentIndex(i);
            const QString text = chooser()->currentText();
            texts << (text.isEmpty() && chooser()->itemData(i).toString().isEmpty() ? QStringLiteral("-") : text);
        }
        chooser()->setCurrentIndex(current);
        return texts;
    }
    int indexOf(const QString& data) const { return chooser()->findData(data); }
    QString warning() const
    {
        const auto* label = child<QLabel>("autoActivateWarningLabel");
        return label->isHidden() ? QString() : label->text();
    }

    QTemporaryDir folder;
    RecordingHook hook;
    std::string program;
    std::string other;
};

TEST_F(ProfileBinding, ChooserShowsTheBindingAndTheRunningApplicationsOnce)
{
    const std::string a = device("A");
    const std::string bound = addProfile(a, "Bound", program);
    const std::string fallback = addProfile(a, "Fallback", "*");
    const std::string gone = addProfile(a, "Gone", "/nonexistent/editor");
    const std::string free = addProfile(a, "Free");
    openTab(a);

    selectProfiles({bound});
    const QString name = QString::fromStdString(GetApplicationDisplayName(QString::fromStdString(program)));
    EXPECT_EQ(entries(), (QStringList{"None", "Default Profile", name, "-", "Player", "Other..."}));
    EXPECT_EQ(chooser()->currentIndex(), 2);
    EXPECT_EQ(chooser()->itemData(2).toString(), "CURRENT");
    EXPECT_EQ(chooser()->toolTip().toStdString(), program);
    EXPECT_EQ(warning(), "");

    selectProfiles({fallback});
    EXPECT_EQ(entries(), (QStringList{"None", "Default Profile", "-", "Editor", "Player", "Other..."}));
    EXPECT_EQ(chooser()->currentIndex(), 1);
    EXPECT_EQ(chooser()->toolTip(), "");

    // A path that is gone keeps its value; the chooser shows "None".
    selectProfiles({gone});
    EXPECT_EQ(chooser()->currentIndex(), 0);
    EXPECT_EQ(warning(), "There is no application at path /nonexistent/editor.");
    EXPECT_EQ(boundIn(manifestOf(gone)), "/nonexistent/editor");

    selectProfiles({free});
    EXPECT_EQ(chooser()->currentIndex(), 0);
    EXPECT_EQ(warning(), "");
}

TEST_F(ProfileBinding, PicksAreStoredAndABindingStartsTheWatch)
{
    const std::string a = device("A");
    const std::string one = addProfile(a, "One");
    openTab(a);
    selectProfiles({one});

    struct Step
    {
        QString pick; // item data
        std::string stored;
        bool watch;
    };
    const Step steps[] = {
        {"ALL", "*", true},
        {QString::fromStdString(other), other, true},
        {"CURRENT", other, false},
        {"NONE", "", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.pick.toStdString());
        const int installs = hook.installs;
        // Every pick reaches the profile after the reload of a fill before.
        StopForegroundWindowHook(KTXForegroundWindowWatchdog::GetInstance());
        const int index = indexOf(step.pick);
        ASSERT_GE(index, 0);
        emit chooser()->currentIndexChanged(index);
        EXPECT_EQ(boundIn(manifestOf(one)), step.stored);
        EXPECT_EQ(KTXProfileManager::GetInstance()->FindProfile(one)->AppIdentifier, step.stored);
        EXPECT_EQ(hook.installs > installs, step.watch);
        EXPECT_EQ(dialog->GetSelectedProfileUUIDs(), std::vector<std::string>{one}) << "the selection stays";
        EXPECT_EQ(chooser()->itemData(chooser()->currentIndex()).toString(),
                  step.stored.empty() ? "NONE" : (step.stored == "*" ? "ALL" : "CURRENT"));
    }
    EXPECT_EQ(warning(), "");
}

// Two profiles of one keypad with one binding: the first in the keypad's
// order is told it wins, the second that it never will; profiles of another
// keypad do not count.
TEST_F(ProfileBinding, WarningsForBindingsThatCollide)
{
    struct Case
    {
        std::string app; // "P" stands for the program
        QString first;
        QString second;
    };
    const QString name = QString::fromStdString(GetApplicationDisplayName(QString::fromStdString(program)));
    const Case cases[] = {
        {"*", "This profile is the default profile. However there are other profiles marked as default profile.",
         "There are multiple profiles marked as default profile. This profile won't be executed."},
        {"P",
         QStringLiteral("This profile will be triggered by the application %1. However, there are other profiles "
                        "using the same application.")
             .arg(name),
         QStringLiteral("There are multiple profiles using the application %1. This profile won't be executed.")
             .arg(name)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        const std::string app = c.app == "P" ? program : c.app;
        const std::string a = device("A" + c.app);
        const std::string first = addProfile(a, "First", app);
        const std::string second = addProfile(a, "Second", app);
        const std::string b = device("B" + c.app);
        const std::string elsewhere = addProfile(b, "Elsewhere", app);
        Settings::SetProfilesSorting(a, {first, second});
        openTab(a);
        selectProfiles({first});
        EXPECT_EQ(warning(), c.first);
        EXPECT_FALSE(child<QLabel>("autoActivateWarningIcon")->isHidden());
        selectProfiles({second});
        EXPECT_EQ(warning(), c.second);

        // Once the second is bound no more, neither warns.
        emit chooser()->currentIndexChanged(indexOf("NONE"));
        EXPECT_EQ(warning(), "");
        EXPECT_TRUE(child<QLabel>("autoActivateWarningIcon")->isHidden());
        selectProfiles({first});
        EXPECT_EQ(warning(), "");

        KTXMultiDevicesModelManager::GetInstance()->SetDisplayedDeviceUUID(b);
        selectProfiles({elsewhere});
        EXPECT_EQ(warning(), "");
        clearStore();
    }
}

// "Other...": the executable chooser. It starts in "/usr/bin", later in the
// folder of the last program chosen; only a program (a regular file with
// an execute bit) is bound, by its canonical path.
TEST_F(ProfileBinding, OtherBindsOnlyAProgramByItsCanonicalPath)
{
    const std::string a = device("A");
    const std::string one = addProfile(a, "One", "*");
    openTab(a);
    selectProfiles({one});
    QDir().mkpath(folder.filePath("links"));
    const QString link = folder.filePath("links/editor-link");
    ASSERT_TRUE(QFile::link(QString::fromStdString(program), link));
    const QString text = folder.filePath("notes.txt");
    writeFile(text.toStdString(), "notes");
    QFile::setPermissions(text, QFile::ReadOwner | QFile::WriteOwner);
    const QString picture = folder.filePath("picture.png");
    writeFile(picture.toStdString(), "png");
    QFile::setPermissions(picture, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    auto choose = [&](std::function<void(QWidget*)> answer, QString* startFolder = nullptr, QString* filter = nullptr) {
        ModalAnswers answers({[&, answer](QWidget* window) {
            auto* fileDialog = qobject_cast<QFileDialog*>(window);
            ASSERT_NE(fileDialog, nullptr);
            if (startFolder)
                *startFolder = fileDialog->directory().path();
            if (filter)
                *filter = fileDialog->nameFilters().join(";");
            answer(window);
        }});
        emit chooser()->currentIndexChanged(indexOf("OTHER"));
        EXPECT_TRUE(answers.done());
    };

    // Cancelled: nothing changes, no folder stored.
    QString start, filter;
    choose(ModalAnswers::cancelFile(dialog), &start, &filter);
    EXPECT_EQ(start, "/usr/bin");
    EXPECT_EQ(filter, "All (*)");
    EXPECT_EQ(boundIn(manifestOf(one)), "*");
    EXPECT_EQ(Settings::GetLastUsedSmartProfileAppPath(), "");
    EXPECT_EQ(chooser()->currentIndex(), 1) << "back on the stored binding";

    // Not programs: nothing bound, no folder stored.
    for (const QString& file : {text, picture}) {
        LogCapture log;
        choose(ModalAnswers::chooseFile(dialog, file));
        EXPECT_EQ(boundIn(manifestOf(one)), "*");
        EXPECT_EQ(Settings::GetLastUsedSmartProfileAppPath(), "");
        EXPECT_TRUE(log.contains("Not a program"));
    }

    // A link to a program binds the program itself; its folder is stored.
    choose(ModalAnswers::chooseFile(dialog, link));
    EXPECT_EQ(boundIn(manifestOf(one)), program);
    EXPECT_EQ(Settings::GetLastUsedSmartProfileAppPath(), OrvFile_GetParentFolder(program));
    EXPECT_EQ(chooser()->itemData(chooser()->currentIndex()).toString(), "CURRENT");
    EXPECT_GT(hook.installs, 0);

    choose(ModalAnswers::cancelFile(dialog), &start);
    EXPECT_EQ(start.toStdString(), OrvFile_GetParentFolder(program));
    EXPECT_EQ(boundIn(manifestOf(one)), program);
}

// On a private X server: a profile bound (through "Other...") to a helper
// program starts the real watch; when the helper's window becomes active,
// its profile is put on the simulated keypad by the main window's answer to
// the watch.
TEST_F(ProfileBinding, ActiveWindowOfTheBoundProgramPutsItsProfileOnTheKeypad)
{
    const QByteArray display = PrivateXServer::instance().display();
    if (display.isEmpty())
        GTEST_SKIP() << "no X server";
    ScopedEnv screen("DISPLAY", display.constData());
    appstest::Windows windows;
    ASSERT_TRUE(windows.available());
    appstest::Helpers helpers;
    X11ForegroundWindowHook x11;
    SetForegroundWindowHook(&x11);
    // The fixture's hook is back before x11 goes, however the test ends.
    struct HookRestorer
    {
        ForegroundWindowHook* hook;
        ~HookRestorer() { SetForegroundWindowHook(hook); }
    } restorer{&hook};

    simkeypad::SimKeypad* pad = plug("BIND1");
    ASSERT_NE(pad, nullptr);
    const std::string b = deviceIdOf("BIND1");
    const std::string mainProfile = addProfile(b, "Main");
    const std::string editor = addProfile(b, "Editor");
    openTab(b);
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(b, true);
    ASSERT_NE(model, nullptr);
    model->SetDisplayedProfile(mainProfile, false);
    selectProfiles({editor});
    ModalAnswers answers({ModalAnswers::chooseFile(dialog, QString::fromStdString(program))});
    emit chooser()->currentIndexChanged(indexOf("OTHER"));
    ASSERT_TRUE(answers.done());
    ASSERT_EQ(boundIn(manifestOf(editor)), program);
    EXPECT_TRUE(x11.IsInstalled()) << "the binding started the watch";

    QObject::connect(KTXForegroundWindowWatchdog::GetInstance(), &KTXForegroundWindowWatchdog::ForegroundAppDidChange,
                     &reloading, &ReloadingMainWindow::ForegroundAppDidChangeSlot);
    // Both pages are empty, and the keypad skips a picture its key shows
    // already: a foreign picture on one key makes the switch write it.
    QPixmap foreign(72, 72);
    foreign.fill(QColor(1, 2, 3));
    // Only a keypad that is up takes a picture.
    ASSERT_TRUE(waitUntil([&] { return devices->IsDeviceReady(b); }));
    const size_t beforeForeign = pad->records().images.size();
    devices->UploadKeyImage(b, 0, foreign, 0, 0, KTXCommCallback());
    ASSERT_TRUE(waitUntil([&] { return pad->records().images.size() == beforeForeign + 1; }));
    const size_t images = pad->records().images.size();
    const unsigned long window = windows.create(helpers.start(program), "Editor");
    windows.setActive(window);
    EXPECT_TRUE(waitUntil([&] { return model->GetDisplayedProfileUUID() == editor; }));
    EXPECT_TRUE(waitUntil([&] { return pad->records().images.size() > images; })) << "the keypad got the page";
}

} // namespace
