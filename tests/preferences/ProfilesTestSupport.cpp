#include "ProfilesTestSupport.h"

#include "BuildPaths.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/KTXApplicationInformationTesting.h"
#include "foundation/Settings.h"
#include "foundation/orv/OrvFile.h"
#include "gui/KTXTableViewDragRows.h"
#include "profiles/KTXProfileManager.h"
#include "support/ModalAnswer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QUuid>

namespace preferencestest {

void ReloadingMainWindow::ShowProfileChanges(std::string inAffectedDeviceUUID)
{
    affectedDevices.push_back(inAffectedDeviceUUID);
}

void ReloadingMainWindow::ReloadProfiles(bool, bool, std::string inAffectedDeviceUUID)
{
    // The two flags are ignored: each call is noted and followed by a full reload, whichever
    // device it names.
    reloads.push_back(inAffectedDeviceUUID);
    KTXProfileManager::GetInstance()->UnloadProfiles();
    KTXProfileManager::GetInstance()->LoadProfilesInFolder(KTXApplicationInformation::GetProfilesFolder("V2"));
}

void ReloadingMainWindow::ForegroundAppDidChangeSlot(QString inAppIdentifier)
{
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    for (const std::string& id : models->GetDeviceUUIDs()) {
        const std::string uuid =
            KTXProfileManager::GetInstance()->FindProfileForApplication(id, inAppIdentifier.toStdString());
        // An empty UUID means that no profile was found, so that keypad keeps what it shows; the
        // model is not even asked for.
        if (KTXActionsGridViewModel* model = uuid.empty() ? nullptr : models->GetModelForDevice(id, true))
            model->SetDisplayedProfile(uuid, false);
    }
}

// ---------------------------------------------------------------------------

namespace {
constexpr int kPollMs = 10;
} // namespace

ModalAnswers::ModalAnswers(std::vector<std::function<void(QWidget*)>> answers) : mAnswers(std::move(answers))
{
    mTimer.setInterval(kPollMs);
    // The timer is a member, so it stops with the object and the captured pointer cannot outlive
    // it. A blocking exec() still processes events, which is what lets the poll run while the test
    // waits inside it.
    QObject::connect(&mTimer, &QTimer::timeout, [this] { poll(); });
    mTimer.start();
}

void ModalAnswers::poll()
{
    // Menus are popups and not modal windows, so they are asked for first; activeModalWidget()
    // would not report them.
    QWidget* modal = QApplication::activePopupWidget();
    if (!modal)
        modal = QApplication::activeModalWidget();
    // A window stays up for several polls, so the last one handled is skipped. mLast is a QPointer
    // and turns null when that window is deleted, so a new window at the same address still counts
    // as new. A kept window that is shown again directly after itself is not answered twice.
    if (!modal || !modal->isVisible() || modal == mLast)
        return;
    mLast = modal;
    const auto* box = qobject_cast<QMessageBox*>(modal);
    if (box)
        mTexts << box->text();
    // The text was noted above, so texts() also holds the boxes that had no planned answer.
    if (!done()) {
        // The index moves on before the answer runs, so done() and given() already count it from
        // within the answer.
        mAnswers[mNext++](modal);
        return;
    }
    // A window the test did not plan for: the test fails, and the window is
    // closed so that the test goes on instead of waiting for ever.
    ADD_FAILURE() << "Unexpected modal window \"" << modal->windowTitle().toStdString() << "\" "
                  << (box ? box->text().toStdString() : std::string());
    // reject() ends a dialog even if it is a message box without an escape button, which would
    // ignore close().
    if (auto* window = qobject_cast<QDialog*>(modal))
        window->reject();
    else
        modal->close();
}

std::function<void(QWidget*)> ModalAnswers::accept()
{
    return [](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_NE(box, nullptr);
        // button() gives null when the box was made without that standard button. The ASSERT
        // macros leave the enclosing function with a plain return, so these lambdas must return
        // void; a failure ends the answer, not the test.
        ASSERT_NE(box->button(QMessageBox::Yes), nullptr);
        box->button(QMessageBox::Yes)->click();
    };
}

std::function<void(QWidget*)> ModalAnswers::reject()
{
    return [](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_NE(box, nullptr);
        ASSERT_NE(box->button(QMessageBox::No), nullptr);
        box->button(QMessageBox::No)->click();
    };
}

// The file dialog that came: the modal window itself, else one below the
// dialog (a hidden file dialog left from an earlier question may be there
// too, so the window that came is asked first).
static QFileDialog* fileDialogOf(QWidget* dialog, QWidget* window)
{
    if (auto* chooser = qobject_cast<QFileDialog*>(window))
        return chooser;
    return dialog->findChild<QFileDialog*>();
}

std::function<void(QWidget*)> ModalAnswers::chooseFile(QWidget* dialog, const QString& path)
{
    // The path is copied, but the dialog is held as a bare pointer and must still exist when the
    // answer runs.
    return [dialog, path](QWidget* window) {
        QFileDialog* chooser = fileDialogOf(dialog, window);
        ASSERT_NE(chooser, nullptr);
        ModalAnswer::openInFileDialog(chooser, path);
    };
}

std::function<void(QWidget*)> ModalAnswers::cancelFile(QWidget* dialog)
{
    return [dialog](QWidget* window) {
        QFileDialog* chooser = fileDialogOf(dialog, window);
        ASSERT_NE(chooser, nullptr);
        chooser->reject();
    };
}

std::function<void(QWidget*)> ModalAnswers::pick(const QString& entry)
{
    return [entry](QWidget* window) {
        auto* menu = qobject_cast<QMenu*>(window);
        ASSERT_NE(menu, nullptr);
        // "Copy to/Beta" gives two levels: level 0 finds "Copy to", closes the outer menu and goes
        // on in its submenu; level 1 finds "Beta" and triggers it. Texts must match exactly,
        // including any "&", and an entry whose own text holds "/" cannot be picked.
        const QStringList path = entry.split(QLatin1Char('/'));
        for (int level = 0; level < path.size(); ++level) {
            QAction* found = nullptr;
            for (QAction* action : menu->actions()) {
                if (action->text() == path[level])
                    found = action;
            }
            ASSERT_NE(found, nullptr) << entry.toStdString();
            if (level + 1 < path.size()) {
                ASSERT_NE(found->menu(), nullptr);
                menu->close();
                menu = found->menu();
            } else {
                // Closed before the trigger, so that a window opened by the entry does not come up
                // behind an open popup.
                menu->close();
                found->trigger();
            }
        }
    };
}

// ---------------------------------------------------------------------------

void ProfilesTest::SetUp()
{
    PreferencesTest::SetUp();
    static int run = 0;
    // The counter lasts for the whole process. In the first test the prefix ends in "PT1", and
    // device("A") completes it to "@(1)[4617/1/PT1A]"; the bracket opened here is closed there.
    mPrefix = "@(1)[4617/1/PT" + std::to_string(++run);
    // The program's templates of new profiles, in a program folder of the
    // test's own.
    const std::string program = mProgram.path().toStdString();
    for (const char* name : {"DefaultProfile.tyProfile", "DefaultSubProfile.tyProfile"})
        OrvFile_CopyDirectory(std::string(TP_PROFILE_TEMPLATES_DIR) + "/" + name, program + "/" + name);
    KTXApplicationInformation_SetProgramLocationForTesting(program + "/tessalypad", program);
    QDir(QString::fromStdString(storeFolder())).removeRecursively();
    KTXApplicationInformation::GetOrCreateProfilesFolder("V2");
    Settings::SetProfilesLastPath(std::string());
    Settings::SetLastUsedSmartProfileAppPath(std::string());
    // The interface keeps the address of a member of this fixture, so TearDown must unregister it
    // before the fixture goes.
    RegisterMainWindowInterface(&reloading);
}

void ProfilesTest::TearDown()
{
    if (dialog)
        dialog->hide();
    PreferencesTest::TearDown();
    RegisterMainWindowInterface(nullptr);
    KTXApplicationInformation_ResetProgramLocationForTesting();
    QDir(QString::fromStdString(storeFolder())).removeRecursively();
}

std::string ProfilesTest::storeFolder()
{
    return KTXApplicationInformation::GetProfilesFolder("V2");
}

std::string ProfilesTest::device(const std::string& letter) const
{
    return mPrefix + letter + "]";
}

std::string ProfilesTest::addProfile(const std::string& deviceId, const std::string& name, const std::string& app)
{
    const std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    const std::string folder = storeFolder() + "/" + uuid + ".tyProfile";
    OrvFile_MakeDirectory(folder + "/Profiles", true);
    // The values go into the JSON as they are, so names and applications must not hold quotes or
    // backslashes.
    writeFile(folder + "/manifest.json", R"({"Actions":{},"AppIdentifier":")" + app + R"(","DeviceUUID":")" + deviceId +
                                             R"(","Name":")" + name + R"(","Version":"1.0"})");
    reload();
    return uuid;
}

void ProfilesTest::reload()
{
    KTXProfileManager::GetInstance()->UnloadProfiles();
    KTXProfileManager::GetInstance()->LoadProfilesInFolder(storeFolder());
}

void ProfilesTest::clearStore()
{
    // The dialog goes first, so that it does not live through the emptying of the store it shows.
    // The pointer is cleared because TearDown tests it.
    delete dialog;
    dialog = nullptr;
    QDir(QString::fromStdString(storeFolder())).removeRecursively();
    KTXApplicationInformation::GetOrCreateProfilesFolder("V2");
    reload();
}

void ProfilesTest::openTab(const std::string& deviceId)
{
    // Set before the dialog is made, so that it finds the device already displayed.
    KTXMultiDevicesModelManager::GetInstance()->SetDisplayedDeviceUUID(deviceId);
    makeDialog();
    dialog->ShowProfilesTab();
}

KTXTableViewDragRows* ProfilesTest::table() const
{
    return child<KTXTableViewDragRows>("profilesTable");
}

QAbstractItemModel* ProfilesTest::rows() const
{
    return table()->model();
}

QModelIndex ProfilesTest::cell(int row, int column) const
{
    return rows()->index(row, column);
}

QStringList ProfilesTest::rowNames() const
{
    QStringList names;
    for (int row = 0; row < rows()->rowCount(); ++row)
        names << cell(row, 1).data().toString();
    return names;
}

std::vector<std::string> ProfilesTest::rowUUIDs() const
{
    std::vector<std::string> uuids;
    for (int row = 0; row < rows()->rowCount(); ++row)
        uuids.push_back(cell(row, 0).data(Qt::UserRole).toString().toStdString());
    return uuids;
}

void ProfilesTest::selectProfiles(const std::vector<std::string>& uuids)
{
    // Starts from no selection, then adds row by row: Select without Clear keeps the earlier rows,
    // and Rows widens column 0 to the whole row. A UUID that is not in the table is passed over
    // silently.
    table()->clearSelection();
    const std::vector<std::string> rows = rowUUIDs();
    for (const std::string& uuid : uuids) {
        for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
            if (rows[row] == uuid)
                table()->selectionModel()->select(cell(row, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
}

std::string ProfilesTest::manifestOf(const std::string& uuid) const
{
    return readFile(storeFolder() + "/" + uuid + ".tyProfile/manifest.json");
}

QStringList ProfilesTest::menuTexts(const QMenu* menu)
{
    QStringList texts;
    // A submenu "Copy to" with Alpha and Beta becomes "Copy to>[Alpha,Beta]", and "[Copy
    // to>[Alpha,Beta]]" when it is disabled, since the outer brackets are added last.
    for (const QAction* action : menu->actions()) {
        QString text = action->isSeparator() ? QStringLiteral("-") : action->text();
        if (action->menu())
            text += QStringLiteral(">[") + menuTexts(action->menu()).join(QLatin1Char(',')) + QLatin1Char(']');
        if (!action->isEnabled())
            text = QLatin1Char('[') + text + QLatin1Char(']');
        texts << text;
    }
    return texts;
}

} // namespace preferencestest
