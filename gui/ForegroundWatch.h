// The foreground-application watch: reports the executable path of the
// application that comes to the foreground, so that the profile bound to it
// can be shown.
//
// The watchdog is the one object through which changes are reported; the
// hook is the system side that notices them. At most one hook is installed
// in the process at a time. Everything here runs on the GUI thread.
#pragma once

#include <QObject>
#include <QString>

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

// Makes hook (not owned, null for none) the system side of the watch. An
// installed hook of the previous system side is removed first. Without a
// system side, starting the hook changes nothing.
void SetForegroundWindowHook(ForegroundWindowHook* hook);

// Installs the hook, reporting through watchdog, unless one is installed
// already: then nothing changes. Nothing happens for a null watchdog.
void StartForegroundWindowHook(KTXForegroundWindowWatchdog* watchdog);

// Removes the installed hook; nothing changes when none is installed.
void StopForegroundWindowHook(KTXForegroundWindowWatchdog* watchdog);
