// The writer of the preferred profiles of the settings store (see
// Settings.h): a thread that saves the keypads' preferred profiles into the
// settings file off the GUI thread. Only the store uses it.
//
// A switch to another profile makes it its keypad's preferred one. A save of
// the settings file rewrites it and syncs it to the disk, which takes as
// long as the disk takes, so the GUI thread only changes the value in memory
// and notes it here, and this writer saves it on a thread of its own: once
// no preferred profile has changed for kQuietTime (a burst of switches makes
// one write), at the latest kLongestDelay after the first change it has not
// saved, and at once when it is asked to. At the end of the process it
// writes nothing: the settings object that holds the values in memory saves
// them as it goes, and one save is enough.
//
// The writer holds nothing the GUI thread needs while it waits for the disk.
// Qt's settings objects of one file share their in-memory state under one
// mutex and hold it across a whole save, so the writer does not save through
// them: it makes the new file from the file on the disk, with one top-level
// value changed to hold the preferred profiles, writes it beside the file
// and syncs it to the disk (the one sync of a save); then it takes the lock
// file that every settings object takes to save the file, and under it only
// compares the file with the one it was made from and puts the new file in
// its place. Everything else comes from the file, so what another settings
// object saved meanwhile stays; and since the in-memory state holds the same
// preferred profiles, a later save through Qt writes them again as they are.
// A settings file that may not be written (made read-only) is not replaced,
// as Qt's own saves refuse it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class QTemporaryFile;

class PreferredProfileWriter
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kQuietTime{500};
    static constexpr std::chrono::milliseconds kLongestDelay{5000};

    // The value of the top-level key that holds the preferred profiles, made
    // from the value the file holds (invalid when it holds none) and the
    // preferred profiles to save (device id -> profile UUID).
    using ValueWithPreferredProfiles =
        std::function<QVariantMap(const QVariant& stored, const std::map<QString, QString>& profiles)>;

    // path: the settings file; key: the top-level key the edit changes.
    PreferredProfileWriter(QString path, QString key, ValueWithPreferredProfiles edit);
    // Ends the thread once a write under way is done; what is not written
    // yet is left to the settings object.
    ~PreferredProfileWriter();

    PreferredProfileWriter(const PreferredProfileWriter&) = delete;
    PreferredProfileWriter& operator=(const PreferredProfileWriter&) = delete;

    // The device's preferred profile is to be saved.
    void note(const QString& deviceId, const QString& profileUuid);
    // The device's entry is gone: what was noted for it is not saved.
    void forget(const QString& deviceId);
    // What is noted and not saved yet.
    std::map<QString, QString> pending() const;
    // Saves what is noted now without waiting for quiet, and returns once
    // it is saved or a write that began after this call failed, or once
    // limit has passed (false then: the write goes on meanwhile).
    bool flush(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

    // Removes what saves of the writer cut short (by a kill) left beside the
    // settings file at path (beside the file it leads to, when it is a
    // link): the regular files named "<file>.tessalypad-save-" and six
    // letters or digits, a form that only the writer's new files take. Also
    // the settings file's lock "<path>.lock" that a save of this program
    // (Qt's or the writer's) left, when no one holds its flock(): one that
    // a kill cut short before its lines (empty, or less than its first three
    // lines, the first a process id), once it has stayed so for a few
    // seconds, as a save that lives writes them at once; or one that names
    // this program on this machine, and a holder that is gone (a boot that
    // is over, a process that no longer runs or now runs another program,
    // or this process's id, left by a run before it in a process namespace
    // of its own). Nothing else goes, whatever its name. Only while no save
    // of the file can be under way (no other instance runs, and nothing of
    // this one has begun to save). Returns how many it removed; each is
    // logged.
    static int RemoveLeftovers(const QString& path);

    // Whether no lock of the settings file at path is in the way of a save
    // now, so that a save of Qt's takes the lock at once: there is none, or
    // the one there was left by a save that is over, and goes (logged):
    // one cut short before its lines for a few seconds, or one that Qt's
    // own saves take for stale (a holder of this machine whose boot is over
    // or whose process no longer runs, or a lock older than 30 s), when no
    // one holds its flock(). Otherwise false, with why when given: a save
    // holds it, or it is no lock that a save makes (a link, a folder, a
    // file that cannot be read), which stays. It never waits.
    static bool NoLockInTheWay(const QString& path, QString* why = nullptr);

    // Test seams (see SettingsTesting.h).
    void hold(bool held);
    bool waitUntilHeld(std::chrono::milliseconds timeout);
    int writes() const;
    // How many writes found the settings file's lock taken.
    int lockWaits() const;

private:
    // The settings file as it was read for a save.
    struct FileContent
    {
        QByteArray content;
        bool existed = false;
    };
    enum class Replacement
    {
        Replaced,
        FileChanged, // saved meanwhile, or a device's entry went: made again
        Failed,
    };

    void run();
    // One save of every noted value; true when the file holds them.
    bool write();
    // The steps of a save, each logging why it fails.
    bool settingsFileTarget(QString* path) const;
    bool readSettingsFile(const QString& path, FileContent* file) const;
    // The new file, beside the settings file, with the values written into
    // what the file held; it reads back through Qt as made.
    std::unique_ptr<QTemporaryFile> makeNewFile(const QString& path, const FileContent& before,
                                                const std::map<QString, QString>& values) const;
    bool syncToDisk(QTemporaryFile& next, const QString& path) const;
    // Under the settings file's lock: the new file takes the old one's
    // place when that is still the file it was made from.
    Replacement replaceUnderLock(const QString& path, const FileContent& before,
                                 const std::map<QString, QString>& values, QTemporaryFile& next);
    // What a save wrote is no longer pending (unless noted anew meanwhile).
    void forgetWritten(const std::map<QString, QString>& values);
    // Waits here while a test holds the writes.
    void waitWhileHeld();
    bool ending() const;

    const QString mPath;
    const QString mKey;
    const ValueWithPreferredProfiles mEdit;
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    // Guarded by mMutex:
    std::map<QString, QString> mPending; // device id -> profile UUID
    Clock::time_point mFirstChange;
    Clock::time_point mLastChange;
    bool mWriting = false;
    bool mEnding = false;
    bool mRetryAfterFailure = true;
    int mFlushes = 0;
    unsigned long mStarted = 0;
    unsigned long mEnded = 0;
    int mWrites = 0;
    int mLockWaits = 0;
    bool mHold = false;
    bool mHeldNow = false;
    std::thread mThread; // last: it runs on the members above
};
