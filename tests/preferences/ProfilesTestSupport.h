// The Profiles tab on the real profile manager: pages in the program's own
// store folder (below the suite's private data folder), a stand-in main
// window that loads the store again when the dialog asks it to, keypad ids
// of their own for every test (so that no saved order or name of an earlier
// test counts), and answers to the dialog's modal windows in turn.
#pragma once

#include "PreferencesTestSupport.h"

#include "gui/MainWindowInterface.h"
#include "support/TestSupport.h"

#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

class QMenu;
class KTXTableViewDragRows;
class QAbstractItemModel;

namespace preferencestest {

// Stands in for the main window where the dialog reaches it through the
// main-window interface: it notes the device of every change the dialog
// tells it of (ShowProfileChanges), and of every read of the store again
// (ReloadProfiles, which reads it as the program's main window does).
class ReloadingMainWindow : public QObject, public MainWindowInterface
{
    Q_OBJECT

public:
    void UpdateProfileMenus() override {}

    std::vector<std::string> affectedDevices;
    std::vector<std::string> reloads;

public slots:
    void ShowProfileChanges(std::string inAffectedDeviceUUID);
    void ReloadProfiles(bool inInitialization, bool inRefreshUI, std::string inAffectedDeviceUUID);
    // The main window's answer to the foreground watch: every keypad shows
    // the profile bound to the application (or its default profile).
    void ForegroundAppDidChangeSlot(QString inAppIdentifier);
};

// Answers the modal windows and popups that come one after the other, each
// with the next answer (a window that was answered once is not answered
// again), for as long as it lives: a window that comes late is still
// answered. A window beyond the planned answers fails the test and is
// closed. Notes the text of every message box that comes.
class ModalAnswers
{
public:
    explicit ModalAnswers(std::vector<std::function<void(QWidget*)>> answers);

    // Whether every answer was given.
    bool done() const { return mNext >= mAnswers.size(); }
    std::size_t given() const { return mNext; }
    const QStringList& texts() const { return mTexts; }

    // Common answers: the message box's accept or reject button; the file
    // dialog (found with findChild below the dialog) given a path and
    // accepted, or cancelled; the menu entry of that text triggered (a
    // submenu entry when the text holds "/": "Copy to/Beta").
    static std::function<void(QWidget*)> accept();
    static std::function<void(QWidget*)> reject();
    static std::function<void(QWidget*)> chooseFile(QWidget* dialog, const QString& path);
    static std::function<void(QWidget*)> cancelFile(QWidget* dialog);
    static std::function<void(QWidget*)> pick(const QString& entry);

private:
    void poll();

    std::vector<std::function<void(QWidget*)>> mAnswers;
    std::size_t mNext = 0;
    QStringList mTexts;
    QTimer mTimer;
    QPointer<QWidget> mLast;
};

class ProfilesTest : public PreferencesTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The program's profile store folder.
    static std::string storeFolder();
    // A keypad id of this test's own ("A", "B", ...); known to the program
    // through the pages bound to it.
    std::string device(const std::string& letter) const;
    // A top-level page in the store bound to the device, with the given
    // name and application; the store is loaded again. Its UUID.
    std::string addProfile(const std::string& deviceId, const std::string& name, const std::string& app = "");
    // Loads the store again, as the main window does.
    void reload();
    // Deletes the dialog and empties the store (between the cases of a
    // table).
    void clearStore();
    // Makes the dialog, shows it at the Profiles tab with the device
    // displayed.
    void openTab(const std::string& deviceId);

    // Names (column 1) and UUIDs (column 0's user data) of the table's rows.
    QStringList rowNames() const;
    // The table's rows, and the index of a row's cell.
    QAbstractItemModel* rows() const;
    QModelIndex cell(int row, int column) const;
    std::vector<std::string> rowUUIDs() const;
    // Selects the rows of the profiles as the user does (one after the
    // other with Ctrl held), so that the selection slots run.
    void selectProfiles(const std::vector<std::string>& uuids);
    // The manifest of a profile in the store, read from disk.
    std::string manifestOf(const std::string& uuid) const;
    // The entries' texts of a menu, separators as "-", submenus as
    // "Title>[entries]", disabled entries in brackets.
    static QStringList menuTexts(const QMenu* menu);

    KTXTableViewDragRows* table() const;

    ReloadingMainWindow reloading;

private:
    std::string mPrefix;
    QTemporaryDir mProgram;
};

} // namespace preferencestest
