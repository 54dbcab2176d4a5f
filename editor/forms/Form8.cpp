/*
 * Builds and runs the property form for OBS, Streamlabs OBS and Rekordo Vue keys. The key's
 * identifier selects one of three programs, and that choice decides which running test, which
 * signals and which warning text apply. Start and stop signals from the bridges lead back to one
 * routine that shows or hides the launch warning. Only capture keys can offer a list; its
 * zero-based index is read from the action when the list is filled and written back when the user
 * picks an entry. Filling and clearing the list also move its index, so the pick connection, the
 * entry count and the running test together keep such changes out of the action.
 */
#include "editor/forms/Form8.h"

#include "actions/KTXAction.h"
#include "actions/integrations/KA_OBS.h"
#include "actions/integrations/KA_RekordoVue.h"
#include "bridges/capture/RekordoVueSync.h"
#include "bridges/obs/OBS_Sync.h"
#include "bridges/slobs/KTXStreamlabsOBSConnectionManager.h"
#include "editor/DetailView.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"
#include "gui/KTXComboBox.h"
#include "gui/WidgetStyles.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <string>

namespace {

constexpr char kSceneId[] = "com.korvain.tessalypad.rekordovue.scene";
constexpr char kBacksnapId[] = "com.korvain.tessalypad.rekordovue.backsnaprecord";
constexpr char kObsRecordId[] = "com.korvain.tessalypad.obs.record";
constexpr char kObsStreamId[] = "com.korvain.tessalypad.obs.stream";
// Matched as a prefix, unlike the four identifiers above, which are compared whole.
constexpr char kStreamlabsOBSPrefix[] = "com.korvain.tessalypad.streamlabsobs.";

// The context must stay "Form8", the same one the common widgets are translated under, or the
// lookups miss their translations.
QString tr8(const char* text)
{
    return QCoreApplication::translate("Form8", text);
}

// Anything that matches neither OBS nor Streamlabs OBS counts as a capture key, including the
// empty identifier used when there is no action.
Form8::Program programOf(const std::string& identifier)
{
    if (identifier == kObsRecordId || identifier == kObsStreamId)
        return Form8::Program::OBS;
    // rfind with position 0 can match only at the very start, so this is a starts-with test:
    // "com.korvain.tessalypad.streamlabsobs.record" gives 0 and matches.
    if (identifier.rfind(kStreamlabsOBSPrefix, 0) == 0)
        return Form8::Program::StreamlabsOBS;
    return Form8::Program::CaptureApp;
}

} // namespace

void Form8Ui::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("Form8"));
    // Has to come first: it creates the rows and the column that the list and the warning are
    // placed into below.
    FormCommonUi::setupUi(form);

    cb_entries = new KTXComboBox(form);
    cb_entries->setObjectName(QStringLiteral("cb_entries"));
    cb_entries->setFixedHeight(25);
    horizontalLayout_2->addWidget(cb_entries);
    horizontalLayout_2->setContentsMargins(0, 0, 0, 10);

    lb_LaunchInactivityWarning = formWarningLabel(form, "lb_LaunchInactivityWarning");
    // Under the list's row, above the column's closing spacer.
    verticalLayout_4->insertWidget(verticalLayout_4->indexOf(horizontalLayout_2) + 1, lb_LaunchInactivityWarning);

    retranslateUi();
}

void Form8Ui::retranslateUi()
{
    FormCommonUi::retranslateUi("Form8");
    lb_text1->setText(tr8("Scene:"));
    lb_LaunchInactivityWarning->setText(QString());
}

Form8::Form8(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new Form8Ui)
{
    mUi->setupUi(this);
    mProgram = programOf(action ? action->GetUUID() : std::string());

    // The running state is probed once here; for OBS and Streamlabs OBS, later changes arrive
    // through the slots that set mRunning.
    switch (mProgram) {
    case Program::OBS: {
        std::string path;
        mRunning = KA_OBS::IsProgramRunning(GetObs64ExeName(), &path);
        Settings::SetLastKnownObsPath(QString::fromStdString(path)); // an empty path changes nothing
        break;
    }
    case Program::StreamlabsOBS:
        mRunning = KTXStreamlabsOBSConnectionManager::GetInstance()->IsConnected();
        break;
    case Program::CaptureApp:
        mRekordoVue = RekordoVueSync::GetInstance();
        mRunning = mRekordoVue && mRekordoVue->isRunning();
        break;
    }
    // Runs before the early return below, so that even a bare form tells the user to launch the
    // program.
    UpdateLaunchWarning();

    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare

    mEditedState = action->GetCurrentStateIndex();
    mUi->bind(this, false); // no refresh function: pb_refresh stays a bare button
    detailview::setupCommonUi(this, detailview::formHeader(action), action->GetStatesCount() != 0);
    applyWidgetStyle(mUi->lb_text1, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->lb_LaunchInactivityWarning, kStyleHintLabel, QString());

    // The second switch connects the signals and settles the list row, which is only worth doing
    // for a form that is fully set up.
    switch (mProgram) {
    case Program::OBS:
        mObsSync = OBS_Sync::GetInstance();
        KTXSafeConnect::Connect(mObsSync, SIGNAL(OBS_Started()), this, SLOT(onOBS_Started()));
        KTXSafeConnect::Connect(mObsSync, SIGNAL(OBS_Terminated()), this, SLOT(onOBS_Terminated()));
        mUi->cb_entries->hide();
        mUi->le_titleSpacing_3->hide();
        mUi->lb_text1->hide();
        break;
    case Program::StreamlabsOBS: {
        KTXStreamlabsOBSConnectionManager* connection = KTXStreamlabsOBSConnectionManager::GetInstance();
        if (!connection->IsConnected())
            connection->ReconnectIfNeeded();
        KTXSafeConnect::Connect(connection, SIGNAL(sceneCollectionsSchemaChanged()), this,
                                SLOT(OnStreamlabsSchemaUpdate()));
        KTXSafeConnect::Connect(connection, SIGNAL(streamlabsOBS_Terminated()), this,
                                SLOT(OnStreamlabsOBSTerminated()));
        mUi->cb_entries->hide();
        mUi->le_titleSpacing_3->hide();
        mUi->lb_text1->hide();
        break;
    }
    case Program::CaptureApp:
        if (mRekordoVue) {
            // Every capture key hears the whole state again.
            mRekordoVue->reportCurrentState();
            KTXSafeConnect::Connect(mRekordoVue, SIGNAL(softwareStarted()), this, SLOT(onRekordoVueStarted()));
            KTXSafeConnect::Connect(mRekordoVue, SIGNAL(softwareClosed()), this, SLOT(onRekordoVueStopped()));
        }
        // The order matters. UpdateEntries first hides the row for capture keys without a choice,
        // which UpdateRekordoVueState then leaves alone; otherwise that call refills the list or
        // replaces it with a disabled "None". Picks are connected last, so none of this reaches
        // the action.
        UpdateEntries();
        UpdateRekordoVueState();
        connectPicks();
        break;
    }
}

// The bridges are disconnected before mUi goes, since their slots use it. Deleting mUi frees only
// the struct; the widgets are children of the form and go with it.
Form8::~Form8()
{
    if (mRekordoVue)
        QObject::disconnect(mRekordoVue, nullptr, this, nullptr);
    if (mObsSync)
        QObject::disconnect(mObsSync, nullptr, this, nullptr);
    delete mUi;
    mUi = nullptr;
}

KA_RekordoVue* Form8::rekordoVueAction() const
{
    return dynamic_cast<KA_RekordoVue*>(mAction);
}

// The flag prevents a second connection, which would run the slot twice for each pick. If
// connecting fails it stays false, so a later call tries again.
void Form8::connectPicks()
{
    if (mPicksConnected)
        return;
    mPicksConnected = static_cast<bool>(KTXSafeConnect::Connect(mUi->cb_entries, SIGNAL(currentIndexChanged(int)), this,
                                                                SLOT(onActionIndexChanged(int))));
}

void Form8::disconnectPicks()
{
    if (!mPicksConnected)
        return;
    QObject::disconnect(mUi->cb_entries, SIGNAL(currentIndexChanged(int)), this, SLOT(onActionIndexChanged(int)));
    mPicksConnected = false;
}

// Appends to the list without emptying it, so a caller that refills must clear it first, as
// UpdateRekordoVueState does.
void Form8::UpdateEntries()
{
    QStringList entries;
    const std::string identifier = mAction ? mAction->GetUUID() : std::string();
    if (identifier == kSceneId) {
        mUi->lb_text1->setText(tr8("Scene:"));
        if (mRekordoVue) {
            const uint scenes = mRekordoVue->numScenes();
            // Scenes are numbered from 1 but stored from 0: with three scenes the list reads 1, 2,
            // 3, and stored index 2 shows scene 3. With no scenes the loop adds nothing and the
            // list falls back to "None".
            for (uint scene = 1; scene <= scenes; ++scene)
                entries << QString::number(scene);
        }
    } else if (identifier == kBacksnapId) {
        // Entry i is the Backsnap length of index i.
        mUi->lb_text1->setText(tr8("Duration:"));
        // The order is part of the saved setting: index 3 means 1 Minute, so an entry inserted
        // before it would change what existing keys show.
        entries << tr8("15 Seconds") << tr8("30 Seconds") << tr8("45 Seconds") << tr8("1 Minute") << tr8("2 Minutes")
                << tr8("5 Minutes") << tr8("10 Minutes") << tr8("20 Minutes") << tr8("30 Minutes");
    } else {
        mUi->lb_text1->hide();
        mUi->cb_entries->hide();
        mUi->le_titleSpacing_3->hide();
    }

    KTXComboBox* list = mUi->cb_entries;
    // Set before anything is added: when "None" becomes current at index 0, the count is already 0
    // and the pick handler rejects it.
    mEntryCount = entries.size();
    if (!entries.isEmpty()) {
        // Filling never writes back.
        const bool picksWereConnected = mPicksConnected;
        disconnectPicks();
        list->addItems(entries);
        if (const KA_RekordoVue* rekordoVue = rekordoVueAction()) {
            const int stored = rekordoVue->GetActionIndex();
            // A negative index shows the first entry; one beyond the list
            // selects nothing, and the list keeps what it showed.
            list->setCurrentIndex(stored < 0 ? 0 : stored);
        }
        // Restores only what was there before; during the constructor's first fill nothing is
        // connected yet.
        if (picksWereConnected)
            connectPicks();
    } else {
        list->addItem(tr8("None"), QString());
    }
    UpdateLaunchWarning();
}

void Form8::UpdateRekordoVueState()
{
    if (!mRekordoVue || !mUi->cb_entries)
        return;
    KTXComboBox* list = mUi->cb_entries;
    // isHidden tells whether the list was explicitly hidden, so the test also works in the
    // constructor, before the form is on screen. isVisible would be false there.
    if (!list->isHidden()) {
        if (mRekordoVue->isRunning()) {
            list->setEnabled(true);
            // Clearing moves the current index to -1, which the pick handler ignores.
            list->clear();
            UpdateEntries();
        } else {
            list->clear();
            list->addItem(tr8("None"), QString());
            list->setCurrentIndex(0);
            // With the program stopped, the disabled "None" stands in for the list while the
            // action keeps its index, which is selected again when the program starts.
            list->setEnabled(false);
            mEntryCount = 0;
        }
    }
    applyWidgetStyle(mUi->lb_text1, kStyleFieldLabel, QString());
    UpdateLaunchWarning();
}

void Form8::UpdateLaunchWarning()
{
    if (!mUi || !mUi->lb_LaunchInactivityWarning)
        return;
    QLabel* warning = mUi->lb_LaunchInactivityWarning;
    switch (mProgram) {
    case Program::OBS:
        if (mRunning) {
            warning->hide();
            return;
        }
        // Reached only when the 64-bit program is not running, so a running 32-bit OBS gets its
        // own message instead of a request to launch OBS.
        if (!GetObs32ExeName().empty() && KA_OBS::IsProgramRunning(GetObs32ExeName()))
            warning->setText(tr8("OBS Studio 32-bit is not supported"));
        else
            warning->setText(tr8("Please launch %1").arg(QStringLiteral("OBS Studio")));
        warning->show();
        return;
    case Program::StreamlabsOBS:
        if (mRunning) {
            warning->hide();
            return;
        }
        warning->setText(tr8("Please launch %1").arg(QStringLiteral("Streamlabs OBS")));
        warning->show();
        return;
    case Program::CaptureApp:
        // Asks the bridge directly instead of using mRunning, which is why the Rekordo Vue slots
        // don't update that flag.
        if (mRekordoVue && mRekordoVue->isRunning()) {
            warning->hide();
            return;
        }
        warning->setText(tr8("Please launch Rekordo Vue"));
        warning->show();
        return;
    }
}

// Stores a pick only while the program runs and the index names a real entry. With mEntryCount 3,
// indexes 0 to 2 are stored; -1 from clearing and anything from 3 up are dropped.
void Form8::onActionIndexChanged(int idx)
{
    KA_RekordoVue* rekordoVue = rekordoVueAction();
    if (!rekordoVue || !mRekordoVue || !mRekordoVue->isRunning() || idx < 0)
        return;
    // The lone "None" of an empty list names no scene: picking it keeps the
    // stored index.
    if (idx >= mEntryCount)
        return;
    rekordoVue->SetActionIndex(idx);
    // The key follows at the bridge's next report of the state.
    saveProfile();
}

void Form8::onRekordoVueStarted()
{
    UpdateRekordoVueState();
}

void Form8::onRekordoVueStopped()
{
    UpdateRekordoVueState();
}

void Form8::onOBS_Started()
{
    mRunning = true;
    UpdateLaunchWarning();
}

void Form8::onOBS_Terminated()
{
    mRunning = false;
    UpdateLaunchWarning();
}

// A change in the scene collections is taken as the sign that Streamlabs OBS is running, so it
// clears the warning.
void Form8::OnStreamlabsSchemaUpdate()
{
    mRunning = true;
    UpdateLaunchWarning();
}

void Form8::OnStreamlabsOBSTerminated()
{
    mRunning = false;
    UpdateLaunchWarning();
}
