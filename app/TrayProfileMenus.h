// The profile sections of the tray menu: one per keypad, each a header and a
// checkable entry per profile in the keypad's display order (none for a lone
// keypad with a single profile). A long list (more entries than fit a screen
// comfortably) goes into one scrolling submenu per keypad instead, so that
// the entries after the sections stay in reach.
//
// A store of thousands of profiles makes submenus of thousands of entries.
// Such a submenu is made off the menu, in slices of about two milliseconds
// over later turns of the event loop, and put into the menu whole, in place
// of the one shown until then: a menu exported to a StatusNotifierItem host
// takes in a whole submenu in one step, where entries added to a submenu in
// the menu are announced to the host one by one. A section changes only
// when it changed: its keypad's display order has a new version (a profile
// added, removed, renamed or bound elsewhere, the saved order changed, the
// store read again), or the keypads or their names changed. A submenu whose
// order changed by the store's steps (a profile taken in, deleted, renamed or
// moved in place) changes by the entries of those profiles alone, while it
// is closed; any other change makes the section anew, in the turns after it,
// so that the next opening finds it made; an opening before that finishes it
// before the menu shows. The ticks follow the profiles the keypads show,
// touching no other entry.
//
// GUI thread only.
#pragma once

#include <QMultiHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class QAction;
class QMenu;

class TrayProfileMenus : public QObject
{
    Q_OBJECT

public:
    // The sections go into menu before the entry before, which stays there;
    // the triggered() of each profile entry (its data: the profile's UUID)
    // reaches slot of receiver.
    TrayProfileMenus(QMenu* menu, QAction* before, QObject* receiver, const char* slot);
    ~TrayProfileMenus() override;
    TrayProfileMenus(const TrayProfileMenus&) = delete;
    TrayProfileMenus& operator=(const TrayProfileMenus&) = delete;

    // What the sections show may have changed: the store was read, the
    // keypads or their names changed. The sections are looked at on the next
    // turn of the event loop, and what changed is made from there on.
    void MarkStale();
    // Looks at the sections when they were marked stale (or the store has
    // been read whole since the last look), makes anew those that changed
    // (a long one over later turns) and ticks the profiles shown.
    void Update();
    // Update for the menu about to show: every section is whole on return.
    void UpdateForOpening();
    // Ticks exactly the entries of the profiles the keypads show.
    void RefreshChecks();
    // A click toggled the entry: the next refresh of the ticks looks at it.
    void NoteClicked(QAction* entry);
    // Whether submenus are still being made or taken apart in later turns.
    bool IsBusy() const;

private:
    struct Section
    {
        std::string deviceId;
        QString header;
        // The version of the keypad's display order listed, and its length.
        uint64_t version = 0;
        size_t count = 0;

        bool operator==(const Section& other) const
        {
            return deviceId == other.deviceId && header == other.header && version == other.version &&
                   count == other.count;
        }
        bool operator!=(const Section& other) const { return !(*this == other); }
    };
    // A long section's submenu in the menu, and the one being made off the
    // menu to take its place: the version of the display order it lists and
    // how many of its entries are made.
    struct Submenu
    {
        QPointer<QMenu> shown;
        QPointer<QMenu> making;
        uint64_t makingVersion = 0;
        size_t made = 0;
    };

    static std::vector<Section> currentSections();
    void rebuild(const std::vector<Section>& sections, bool inSubmenus);
    QMenu* newSubmenu(const QString& title);
    QAction* newEntry(const std::string& uuid, const std::string& name, QMenu* menu);
    void startMaking(size_t index);
    // A turn of work: makes entries of the submenus being made for about
    // kWorkTurn, puts one that is whole in place and takes apart menus taken
    // out; with allNow, every submenu is made whole and put in place.
    void work(bool allNow);
    // Makes the rest of the section's submenu (until the deadline, unless
    // allNow); true when it is whole.
    bool make(size_t index, bool allNow, std::chrono::steady_clock::time_point deadline);
    void putInPlace(size_t index);
    void retire(QMenu* menu);
    void forget(QMenu* menu);
    void scheduleWork(int delayMs);
    // Looks at the sections after the delay, unless they were looked at
    // meanwhile.
    void scheduleLook(int delayMs);
    void fillShownAtOnce(size_t index);
    // Takes the store's steps from the version the section's submenu lists,
    // of count entries, entry by entry; false when they do not lead from
    // there or the submenu is open or being made anew (it is made anew).
    bool followSteps(size_t index, uint64_t version, size_t count);

    QMenu* mMenu;
    QAction* mBefore;
    QObject* mReceiver;
    const char* mSlot;
    std::vector<Section> mSections;
    bool mInSubmenus = false;
    bool mBuilt = false;
    bool mStale = true;
    bool mOfWholeStore = false;
    // What the sections put into the menu (separators, headers, entries in
    // place, the submenus' entries in the menu), in menu order.
    std::vector<QAction*> mOwnActions;
    std::vector<Submenu> mSubmenus;
    // Menus taken out, taken apart over later turns.
    std::vector<QPointer<QMenu>> mRetired;
    bool mWorkQueued = false;
    // The profile entries shown, by profile UUID, and those that may be
    // ticked: ticked at the last refresh, or clicked since.
    QMultiHash<QString, QAction*> mEntries;
    QSet<QAction*> mTicked;
};
