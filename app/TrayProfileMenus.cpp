#include "app/TrayProfileMenus.h"
#include "app/TrayProfileMenusTesting.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/WidgetStyles.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileManager.h"

#include <QAction>
#include <QList>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// The most profile entries the menu lists in place; more go into a submenu
// per keypad.
constexpr size_t kMostEntriesInPlace = 24;
// About how long a turn of making or taking apart submenus holds the GUI
// thread: a key pressed meanwhile waits no longer. The clock is read every
// few entries.
constexpr std::chrono::microseconds kWorkTurn{2000};
std::chrono::microseconds workTurn = kWorkTurn;
constexpr size_t kEntriesBetweenClockReads = 8;
// How long a look at the sections, or a submenu that is whole, waits while
// the menu is open before it looks again.
constexpr int kOpenMenuRetryMs = 100;

std::function<void(double)>& turnObserver()
{
    static std::function<void(double)> observer;
    return observer;
}

void observeTurn(Clock::time_point start)
{
    if (turnObserver())
        turnObserver()(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
}

// The top-level profile of the page the keypad shows ("" for none).
std::string currentProfileOfDevice(const std::string& deviceId)
{
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(deviceId, false);
    return model ? model->GetDisplayedRootProfileUUID() : std::string();
}

} // namespace

void TrayProfileMenus_SetTurnObserverForTesting(std::function<void(double)> observer)
{
    turnObserver() = std::move(observer);
}

void TrayProfileMenus_SetTurnBudgetForTesting(int microseconds)
{
    workTurn = microseconds < 0 ? kWorkTurn : std::chrono::microseconds(microseconds);
}

TrayProfileMenus::TrayProfileMenus(QMenu* menu, QAction* before, QObject* receiver, const char* slot)
    : QObject(menu), mMenu(menu), mBefore(before), mReceiver(receiver), mSlot(slot)
{
}

TrayProfileMenus::~TrayProfileMenus()
{
    // The menus off the menu; those in it go with it.
    for (Submenu& submenu : mSubmenus)
        delete submenu.making;
    for (QPointer<QMenu>& menu : mRetired)
        delete menu;
}

std::vector<TrayProfileMenus::Section> TrayProfileMenus::currentSections()
{
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    std::vector<Section> sections;
    // The sections come once the start has read the whole store. Counts and
    // versions are kept by the store between changes: no profile is looked at.
    if (!profiles->IsStoreReadWhole())
        return sections;
    const std::vector<std::string> devices = models->GetSortedDeviceUUIDs();
    for (const std::string& deviceId : devices) {
        const size_t count = size_t(std::max(0, profiles->CountProfilesForDevice(deviceId)));
        if (count < 2 && devices.size() < 2)
            continue;
        Section section;
        section.deviceId = deviceId;
        section.header = devices.size() >= 2 ? QString::fromStdString(models->GetDeviceName(deviceId)) : tr("Profiles");
        section.version = profiles->GetDisplayOrderVersion(deviceId);
        section.count = count;
        sections.push_back(std::move(section));
    }
    return sections;
}

void TrayProfileMenus::MarkStale()
{
    mStale = true;
    scheduleLook(0);
}

void TrayProfileMenus::scheduleLook(int delayMs)
{
    QTimer::singleShot(delayMs, this, [this] {
        if (!mStale)
            return;
        // An open menu is not changed under the user's pointer; it looks
        // again as it opens next.
        if (mMenu->isVisible()) {
            scheduleLook(kOpenMenuRetryMs);
            return;
        }
        const Clock::time_point start = Clock::now();
        Update();
        observeTurn(start);
    });
}

void TrayProfileMenus::Update()
{
    // The store read whole since the last look fills the sections in, even
    // when the profile store read its rest by itself.
    const bool wholeStore = KTXProfileManager::GetInstance()->IsStoreReadWhole();
    if (mBuilt && !mStale && wholeStore == mOfWholeStore) {
        RefreshChecks();
        return;
    }
    mStale = false;
    mOfWholeStore = wholeStore;
    const std::vector<Section> sections = currentSections();
    size_t entries = 0;
    for (const Section& section : sections)
        entries += section.count;
    const bool inSubmenus = entries > kMostEntriesInPlace;
    // The same keypads under the same names, each in a submenu: only the
    // submenus whose profiles changed are made anew.
    const bool sameSubmenus =
        mBuilt && inSubmenus && mInSubmenus && sections.size() == mSections.size() &&
        std::equal(sections.begin(), sections.end(), mSections.begin(),
                   [](const Section& a, const Section& b) { return a.deviceId == b.deviceId && a.header == b.header; });
    if (sameSubmenus) {
        for (size_t i = 0; i < sections.size(); ++i) {
            const uint64_t target = mSubmenus[i].making ? mSubmenus[i].makingVersion : mSections[i].version;
            const Section listed = mSections[i];
            mSections[i] = sections[i];
            if (sections[i].version != target && !followSteps(i, listed.version, listed.count))
                startMaking(i);
        }
    } else if (!mBuilt || sections != mSections || inSubmenus != mInSubmenus) {
        rebuild(sections, inSubmenus);
    }
    mBuilt = true;
    RefreshChecks();
}

void TrayProfileMenus::UpdateForOpening()
{
    Update();
    work(true);
}

void TrayProfileMenus::rebuild(const std::vector<Section>& sections, bool inSubmenus)
{
    // The entries of the last build go: headers, separators and entries in
    // place at once, submenus over later turns.
    for (QAction* action : mOwnActions) {
        mMenu->removeAction(action);
        if (QMenu* submenu = action->menu())
            retire(submenu);
        else
            delete action;
    }
    mOwnActions.clear();
    for (Submenu& submenu : mSubmenus)
        if (submenu.making)
            retire(submenu.making);
    mSubmenus.clear();
    mEntries.clear();
    mTicked.clear();
    mSections = sections;
    mInSubmenus = inSubmenus;

    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    for (size_t i = 0; i < mSections.size(); ++i) {
        const Section& section = mSections[i];
        mOwnActions.push_back(mMenu->insertSeparator(mBefore));
        if (inSubmenus) {
            QMenu* submenu = newSubmenu(section.header);
            mMenu->insertMenu(mBefore, submenu);
            mOwnActions.push_back(submenu->menuAction());
            Submenu entry;
            entry.shown = submenu;
            mSubmenus.push_back(entry);
            startMaking(i);
        } else {
            auto* header = new QAction(section.header, mMenu);
            header->setEnabled(false);
            mMenu->insertAction(mBefore, header);
            mOwnActions.push_back(header);
            for (const KTXProfile* page : profiles->GetSortedProfilesForDevice(section.deviceId)) {
                QAction* entry = newEntry(page->UUID, page->Name, mMenu);
                mMenu->insertAction(mBefore, entry);
                mOwnActions.push_back(entry);
                mEntries.insert(entry->data().toString(), entry);
            }
        }
        mOwnActions.push_back(mMenu->insertSeparator(mBefore));
    }
}

QMenu* TrayProfileMenus::newSubmenu(const QString& title)
{
    auto* submenu = new QMenu(title, mMenu);
    makeMenuScrollable(submenu);
    // A host that opens a submenu of the menu without opening the menu
    // first meets an empty one only before its first submenu is whole.
    KTXSafeConnect::Connect(submenu, &QMenu::aboutToShow, this, [this, submenu] {
        for (size_t i = 0; i < mSubmenus.size(); ++i)
            if (mSubmenus[i].shown == submenu && submenu->isEmpty())
                fillShownAtOnce(i);
    });
    return submenu;
}

QAction* TrayProfileMenus::newEntry(const std::string& uuid, const std::string& name, QMenu* menu)
{
    auto* entry = new QAction(QString::fromStdString(name.empty() ? uuid : name), menu);
    entry->setCheckable(true);
    entry->setData(QString::fromStdString(uuid));
    KTXSafeConnect::Connect(entry, SIGNAL(triggered()), mReceiver, mSlot);
    return entry;
}

void TrayProfileMenus::startMaking(size_t index)
{
    Submenu& submenu = mSubmenus[index];
    if (submenu.making)
        retire(submenu.making);
    submenu.making = newSubmenu(mSections[index].header);
    submenu.makingVersion = mSections[index].version;
    submenu.made = 0;
    scheduleWork(0);
}

bool TrayProfileMenus::make(size_t index, bool allNow, Clock::time_point deadline)
{
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    if (!profiles->IsStoreReadWhole())
        return false;
    Section& section = mSections[index];
    // The profiles changed while the submenu was being made: it starts again.
    const uint64_t version = profiles->GetDisplayOrderVersion(section.deviceId);
    if (version != mSubmenus[index].makingVersion) {
        section.version = version;
        section.count = size_t(std::max(0, profiles->CountProfilesForDevice(section.deviceId)));
        startMaking(index);
    }
    Submenu& submenu = mSubmenus[index];
    const std::vector<const KTXProfile*> pages = profiles->GetSortedProfilesForDevice(section.deviceId);
    while (submenu.made < pages.size()) {
        const KTXProfile* page = pages[submenu.made++];
        submenu.making->addAction(newEntry(page->UUID, page->Name, submenu.making));
        if (!allNow && submenu.made % kEntriesBetweenClockReads == 0 && Clock::now() >= deadline)
            break;
    }
    return submenu.made == pages.size();
}

void TrayProfileMenus::work(bool allNow)
{
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + workTurn;
    bool waitForClose = false;
    // The store is being read again in two steps: the sections are looked
    // at again once it is whole.
    if (!KTXProfileManager::GetInstance()->IsStoreReadWhole()) {
        for (Submenu& submenu : mSubmenus) {
            if (submenu.making)
                retire(submenu.making);
            submenu.making = nullptr;
        }
        mStale = true;
    }
    for (size_t i = 0; i < mSubmenus.size(); ++i) {
        if (!mSubmenus[i].making)
            continue;
        if (!make(i, allNow, deadline))
            break;
        // A submenu is not swapped under the user's pointer.
        if (!allNow && (mMenu->isVisible() || (mSubmenus[i].shown && mSubmenus[i].shown->isVisible()))) {
            waitForClose = true;
            continue;
        }
        putInPlace(i);
        // Putting a submenu in place is a turn's work with a host that
        // takes the menu over D-Bus.
        if (!allNow)
            break;
    }
    // Menus taken out are deleted entry by entry, as time allows, and at
    // least a few entries a turn.
    for (bool first = true; !mRetired.empty() && (first || Clock::now() < deadline); first = false) {
        QMenu* menu = mRetired.front();
        if (!menu) {
            mRetired.erase(mRetired.begin());
            continue;
        }
        if (menu->isVisible()) {
            waitForClose = true;
            break;
        }
        const QList<QAction*> entries = menu->actions();
        int deleted = 0;
        for (QAction* entry : entries) {
            delete entry;
            if (++deleted % int(kEntriesBetweenClockReads) == 0 && Clock::now() >= deadline)
                break;
        }
        if (menu->actions().isEmpty()) {
            delete menu;
            mRetired.erase(mRetired.begin());
        }
    }
    if (!allNow)
        observeTurn(start);
    if (IsBusy())
        scheduleWork(waitForClose ? kOpenMenuRetryMs : 0);
}

void TrayProfileMenus::putInPlace(size_t index)
{
    Submenu& submenu = mSubmenus[index];
    QMenu* made = submenu.making;
    submenu.making = nullptr;
    QMenu* old = submenu.shown;
    QAction* place = old ? old->menuAction() : mBefore;
    mMenu->insertMenu(place, made);
    if (old) {
        std::replace(mOwnActions.begin(), mOwnActions.end(), place, made->menuAction());
        mMenu->removeAction(place);
        retire(old);
    } else {
        mOwnActions.push_back(made->menuAction());
    }
    submenu.shown = made;
    for (QAction* entry : made->actions())
        mEntries.insert(entry->data().toString(), entry);
    RefreshChecks();
}

void TrayProfileMenus::fillShownAtOnce(size_t index)
{
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    Submenu& submenu = mSubmenus[index];
    if (submenu.making) {
        retire(submenu.making);
        submenu.making = nullptr;
    }
    mSections[index].version = profiles->GetDisplayOrderVersion(mSections[index].deviceId);
    for (const KTXProfile* page : profiles->GetSortedProfilesForDevice(mSections[index].deviceId)) {
        QAction* entry = newEntry(page->UUID, page->Name, submenu.shown);
        submenu.shown->addAction(entry);
        mEntries.insert(entry->data().toString(), entry);
    }
    RefreshChecks();
}

bool TrayProfileMenus::followSteps(size_t index, uint64_t version, size_t count)
{
    Submenu& submenu = mSubmenus[index];
    QMenu* menu = submenu.shown;
    // An open menu is not changed under the user's pointer.
    if (!menu || submenu.making || menu->isVisible() || mMenu->isVisible())
        return false;
    QList<QAction*> entries = menu->actions();
    std::vector<DisplayOrderStep> steps;
    if (size_t(entries.size()) != count ||
        !KTXProfileManager::GetInstance()->GetDisplayOrderSteps(mSections[index].deviceId, version, &steps))
        return false;
    const auto take = [&](size_t place) {
        QAction* entry = entries.takeAt(int(place));
        mTicked.remove(entry);
        mEntries.remove(entry->data().toString(), entry);
        menu->removeAction(entry);
        return entry;
    };
    const auto put = [&](size_t place, QAction* entry) {
        menu->insertAction(place < size_t(entries.size()) ? entries[int(place)] : nullptr, entry);
        entries.insert(int(place), entry);
        mEntries.insert(entry->data().toString(), entry);
    };
    for (const DisplayOrderStep& step : steps) {
        const size_t listed = size_t(entries.size());
        switch (step.kind) {
        case DisplayOrderStep::Kind::Insert:
            if (step.to > listed)
                return false;
            put(step.to, newEntry(step.uuid, step.name, menu));
            break;
        case DisplayOrderStep::Kind::Remove:
            if (step.from >= listed)
                return false;
            delete take(step.from);
            break;
        case DisplayOrderStep::Kind::Move: {
            if (step.from >= listed || step.to >= listed)
                return false;
            QAction* entry = take(step.from);
            entry->setText(QString::fromStdString(step.name.empty() ? step.uuid : step.name));
            put(step.to, entry);
            break;
        }
        }
    }
    RefreshChecks();
    return true;
}

void TrayProfileMenus::retire(QMenu* menu)
{
    forget(menu);
    mRetired.emplace_back(menu);
    scheduleWork(0);
}

void TrayProfileMenus::forget(QMenu* menu)
{
    for (QAction* entry : menu->actions()) {
        mTicked.remove(entry);
        mEntries.remove(entry->data().toString(), entry);
    }
}

void TrayProfileMenus::scheduleWork(int delayMs)
{
    if (mWorkQueued)
        return;
    mWorkQueued = true;
    QTimer::singleShot(delayMs, this, [this] {
        mWorkQueued = false;
        work(false);
    });
}

bool TrayProfileMenus::IsBusy() const
{
    return !mRetired.empty() ||
           std::any_of(mSubmenus.begin(), mSubmenus.end(), [](const Submenu& submenu) { return submenu.making; });
}

void TrayProfileMenus::RefreshChecks()
{
    // A switch touches the entries of the profiles shown before and now, not
    // every profile's entry, and asks the keypads of the sections alone.
    if (mEntries.isEmpty() && mTicked.isEmpty())
        return;
    QSet<QAction*> ticked;
    for (const Section& section : mSections) {
        const std::string uuid = currentProfileOfDevice(section.deviceId);
        if (uuid.empty())
            continue;
        const QString key = QString::fromStdString(uuid);
        for (auto entry = mEntries.constFind(key); entry != mEntries.constEnd() && entry.key() == key; ++entry)
            ticked.insert(entry.value());
    }
    for (QAction* entry : qAsConst(mTicked))
        if (!ticked.contains(entry))
            entry->setChecked(false);
    for (QAction* entry : qAsConst(ticked))
        entry->setChecked(true);
    mTicked = ticked;
}

void TrayProfileMenus::NoteClicked(QAction* entry)
{
    if (entry && mEntries.contains(entry->data().toString(), entry))
        mTicked.insert(entry);
}
