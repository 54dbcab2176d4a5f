/*
 * Gathers failed profile saves and answers each batch with one reload and one message. KTXProfile
 * calls note on whatever thread saved; note records the profile under the mutex and queues report,
 * which runs on the application's thread. There report empties the list, reloads the profile trees
 * concerned, shows the keypads' pages again and then tells the user. mFailed and mScheduled are
 * shared between threads and are touched only with the mutex held.
 */
#include "editor/SaveFailureReport.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "foundation/DebugLog.h"
#include "gui/MainWindowInterface.h"
#include "gui/StyledMessageBox.h"
#include "preferences/Preference.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileManager.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <set>

ORV_DBG_MODULE("SaveFailureReport")

namespace {

SaveFailureReport* gReport = nullptr;

} // namespace

void SaveFailureReport::Install()
{
    if (gReport)
        return;
    gReport = new SaveFailureReport();
    // Queued calls run on the thread the receiver belongs to, so this is what brings report to the
    // GUI thread. It comes before the listener is registered, so that no failure can be queued to
    // another thread.
    if (QCoreApplication* application = QCoreApplication::instance())
        gReport->moveToThread(application->thread());
    KTXProfile::SetSaveFailureListener(&SaveFailureReport::note);
}

void SaveFailureReport::note(const std::string& uuid, const std::string& name)
{
    if (!gReport)
        return;
    std::lock_guard<std::mutex> lock(gReport->mMutex);
    const auto same = [&uuid](const std::pair<std::string, std::string>& failed) { return failed.first == uuid; };
    // Each profile is kept once, with the name of its first failure: three failures of one profile
    // and one of another leave two entries, and the message counts 2.
    if (std::none_of(gReport->mFailed.begin(), gReport->mFailed.end(), same))
        gReport->mFailed.emplace_back(uuid, name);
    // One queued report serves all the failures noted before it runs; later ones only join the
    // list.
    if (gReport->mScheduled)
        return;
    gReport->mScheduled = true;
    // After the work that saved: the pages are not read again under it.
    QMetaObject::invokeMethod(gReport, "report", Qt::QueuedConnection);
}

void SaveFailureReport::report()
{
    std::vector<std::pair<std::string, std::string>> failed;
    {
        // Held just for the swap, so saving threads don't wait for the reload or the message box.
        // Clearing mScheduled in the same step lets the next failure queue a report of its own.
        std::lock_guard<std::mutex> lock(mMutex);
        failed.swap(mFailed);
        mScheduled = false;
    }
    if (failed.empty())
        return;

    // Reading again saves nothing new; what fails meanwhile is not news.
    {
        const KTXProfile::SaveFailuresToldByCaller quiet;
        KTXProfileManager* profiles = KTXProfileManager::GetInstance();
        KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
        // A set, because several failed profiles can share a top-level profile, whose tree then
        // needs only one reload. A profile without a top-level one is not reloaded but still
        // counts in the message.
        std::set<std::string> trees;
        for (const auto& [uuid, name] : failed) {
            if (const KTXProfile* top = profiles->FindTopLevelProfile(uuid))
                trees.insert(top->UUID);
        }
        // The keypads that show a page of those profiles, found before the
        // pages are replaced.
        std::vector<std::pair<KTXActionsGridViewModel*, std::string>> shown;
        // The page is remembered by UUID, not by pointer, because the reload replaces the profile
        // objects.
        for (const std::string& deviceId : models->GetDeviceUUIDs()) {
            KTXActionsGridViewModel* model = models->GetModelForDevice(deviceId, true);
            if (model && trees.count(model->GetDisplayedRootProfileUUID()))
                shown.emplace_back(model, model->GetDisplayedProfileUUID());
        }
        // An open form edits a page that is about to be replaced: it closes
        // while its page is still there.
        for (const auto& shownModel : shown)
            emit shownModel.first->ModelDeleteDetailViewFormIfNeededSignal(nullptr);
        for (const std::string& uuid : trees)
            profiles->ReloadProfileTree(uuid);
        for (const auto& [model, page] : shown) {
            // A page that was never stored is gone after the reload; its keypad then falls back to
            // the device's preferred profile.
            const bool stillThere = profiles->FindProfile(page) != nullptr;
            model->SetDisplayedProfile(stillThere ? page : profiles->GetPreferredProfileUUID(model->GetDeviceId()),
                                       true);
        }
        // Menus and table are filled after the reload, so they list the profiles as stored. A
        // hidden preferences dialog is left alone.
        if (MainWindowInterface* window = GetMainWindowInterface())
            window->UpdateProfileMenus();
        Preference* dialog = Preference::GetInstance();
        if (dialog && dialog->isVisible())
            dialog->FillProfilesTable();
    }

    KTXLOG("Changes to %d profile(s) could not be saved; the stored profiles are shown again", int(failed.size()));
    // A single failure is named, by its UUID if the name is empty; several are only counted.
    const QString text = failed.size() == 1
                             ? tr("The change to the profile \"%1\" could not be saved.")
                                   .arg(QString::fromStdString(failed.front().second.empty() ? failed.front().first
                                                                                             : failed.front().second))
                             : tr("The changes to %1 profiles could not be saved.").arg(failed.size());
    showStyledMessageBox(text, tr("It is not kept: the keys show what is stored. The disk may be full."), tr("OK"),
                         QString(), false, QString(), nullptr, false);
}
