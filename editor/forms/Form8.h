// The property form of the record and stream keys of OBS Studio and
// Streamlabs OBS and of the keys of the capture application Rekordo Vue
// (scene, record, stream, live commentary, screenshot, Backsnap).
//
// Besides the common widgets of every form it has one drop-down list, for
// the capture application's scene ("Scene:", the numbers 1 to N of its
// scenes) or Backsnap length ("Duration:", nine lengths), and a one-line
// warning under it while the program the key drives does not run. The list
// follows the capture application: while it is closed it shows a disabled
// "None", and it is filled again when the application reports its start.
// A pick is written into the key's "actionIdx" and saved at once, only while
// the application runs. The OBS and Streamlabs OBS keys have nothing of
// their own to set: their form shows only the warning.
//
// The form listens to the program's bridge (RekordoVueSync, OBS_Sync, the
// Streamlabs OBS connection), whose signals reach it on the GUI thread.
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

class KA_RekordoVue;
class KTXComboBox;
class OBS_Sync;
class QLabel;
class RekordoVueSync;

// The widgets of the form: the common set (lb_text1 is the list's caption)
// with the list in the content row and the warning under it.
struct Form8Ui : FormCommonUi
{
    KTXComboBox* cb_entries = nullptr;
    QLabel* lb_LaunchInactivityWarning = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi();
};

class Form8 : public DetailViewForm
{
    Q_OBJECT

public:
    // The program a key drives, from its identifier.
    enum class Program
    {
        OBS,           // "obs.record", "obs.stream"
        StreamlabsOBS, // "streamlabsobs.*"
        CaptureApp,    // everything else: "rekordovue.*"
    };

    Form8(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    ~Form8() override;

    const Form8Ui& ui() const { return *mUi; }
    Program program() const { return mProgram; }

private slots:
    void onRekordoVueStarted();
    void onRekordoVueStopped();
    void onOBS_Started();
    void onOBS_Terminated();
    void OnStreamlabsSchemaUpdate();
    void OnStreamlabsOBSTerminated();
    // A pick in the list (the list reports only the user's picks).
    void onActionIndexChanged(int idx);

private:
    // Fills the list for the key's kind and selects the stored index.
    void UpdateEntries();
    // Follows the capture application starting and closing.
    void UpdateRekordoVueState();
    // Shows the warning while the program does not run.
    void UpdateLaunchWarning();

    KA_RekordoVue* rekordoVueAction() const;
    void connectPicks();
    void disconnectPicks();

    Form8Ui* mUi;
    Program mProgram = Program::CaptureApp;
    // Whether OBS or Streamlabs OBS runs (the capture application is asked
    // each time instead).
    bool mRunning = false;
    // How many entries of the list stand for an index; the lone "None" of an
    // empty list stands for none.
    int mEntryCount = 0;
    bool mPicksConnected = false;
    // The bridges the form listens to (process-wide; null when not used).
    RekordoVueSync* mRekordoVue = nullptr;
    OBS_Sync* mObsSync = nullptr;
};
