// The foreground-application watch: reports the executable path of the
// application that comes to the foreground, so that the profile bound to it
// can be shown.
//
// The watchdog is the one object through which changes are reported; the
// hook is the system side that notices them. At most one hook is installed
// in the process at a time. Everything here runs on the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QSocketNotifier;
namespace platform {
namespace x11 {
class ActiveWindowWatch;
}
} // namespace platform

class KTXForegroundWindowWatchdog : public QObject
{
    Q_OBJECT

public:
    // A plain child of parent; installs no hook.
    explicit KTXForegroundWindowWatchdog(QObject* parent = nullptr);

    // The process-wide watchdog, created without parent on first use and
    // never deleted.
    static KTXForegroundWindowWatchdog* GetInstance();

signals:
    // The resolved executable path of the new foreground application.
    void ForegroundAppDidChange(QString inAppIdentifier);
};

// The system side of the watch.
class ForegroundWindowHook
{
public:
    virtual ~ForegroundWindowHook() = default;
    // Starts reporting foreground changes through watchdog; false when that
    // is not possible.
    virtual bool Install(KTXForegroundWindowWatchdog* watchdog) = 0;
    // Stops reporting.
    virtual void Remove() = 0;
};

// The system side on X11: follows the active window (_NET_ACTIVE_WINDOW)
// over an X connection of its own, read through a socket notifier on the
// GUI thread, and reports the executable of the active window's process.
// The program's own windows, windows without a process of this host and
// processes that cannot be read are not reported. Without an X server
// Install fails (logged once per run); a broken connection stops the
// reports (logged).
class X11ForegroundWindowHook : public ForegroundWindowHook
{
public:
    X11ForegroundWindowHook();
    ~X11ForegroundWindowHook() override;
    X11ForegroundWindowHook(const X11ForegroundWindowHook&) = delete;
    X11ForegroundWindowHook& operator=(const X11ForegroundWindowHook&) = delete;

    bool Install(KTXForegroundWindowWatchdog* watchdog) override;
    void Remove() override;
    bool IsInstalled() const;
    // Test seam: the notices of active-window changes handled since Install.
    int ChangesSeenForTesting() const;
    // Test seam: the descriptor of the X connection; -1 when not installed.
    int ConnectionDescriptorForTesting() const;

private:
    void onReadable();

    std::unique_ptr<platform::x11::ActiveWindowWatch> mWatch;
    std::unique_ptr<QSocketNotifier> mNotifier;
    QPointer<KTXForegroundWindowWatchdog> mWatchdog;
    bool mInHandler = false;
};

// Makes hook (not owned, null for none) the system side of the watch. An
// installed hook of the previous system side is removed first. Without a
// system side, starting the hook changes nothing.
void SetForegroundWindowHook(ForegroundWindowHook* hook);

// Installs the hook, reporting through watchdog, unless one is installed
// already: then nothing changes. Nothing happens for a null watchdog.
void StartForegroundWindowHook(KTXForegroundWindowWatchdog* watchdog);

// Removes the installed hook; nothing changes when none is installed.
void StopForegroundWindowHook(KTXForegroundWindowWatchdog* watchdog);
