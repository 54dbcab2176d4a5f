/*
 * Carries changes of the active window from an X connection to the ForegroundAppDidChange signal.
 * One process-wide state holds the system side and whether it is installed, so a hook must be set
 * before the start function has any effect. On X11 a socket notifier wakes onReadable, which reads
 * the pending events and emits one signal per path. Slots may remove the hook during that report,
 * which is why Remove and onReadable share mInHandler.
 */
#include "gui/ForegroundWatch.h"

#include "foundation/DebugLog.h"
#include "platform/X11Applications.h"

#include <QSocketNotifier>

#include <string>
#include <vector>

ORV_DBG_MODULE("MainWindow")

namespace {

struct HookState
{
    ForegroundWindowHook* system = nullptr; // not owned
    bool installed = false;
};

HookState& hookState()
{
    static HookState state;
    return state;
}

} // namespace

KTXForegroundWindowWatchdog::KTXForegroundWindowWatchdog(QObject* parent) : QObject(parent) {}

KTXForegroundWindowWatchdog* KTXForegroundWindowWatchdog::GetInstance()
{
    static KTXForegroundWindowWatchdog* instance = new KTXForegroundWindowWatchdog(nullptr);
    return instance;
}

// Since the hook is not owned, its owner passes null here before destroying it, or a later stop
// would call a dead object.
void SetForegroundWindowHook(ForegroundWindowHook* hook)
{
    HookState& state = hookState();
    if (state.installed && state.system)
        state.system->Remove();
    // The new hook is not started, even if the old one was running: that takes another
    // StartForegroundWindowHook.
    state.installed = false;
    state.system = hook;
}

void StartForegroundWindowHook(KTXForegroundWindowWatchdog* watchdog)
{
    HookState& state = hookState();
    if (!watchdog || state.installed || !state.system)
        return;
    // A failed installation leaves the flag false, so the next start tries again.
    state.installed = state.system->Install(watchdog);
}

void StopForegroundWindowHook(KTXForegroundWindowWatchdog* watchdog)
{
    Q_UNUSED(watchdog);
    HookState& state = hookState();
    if (!state.installed)
        return;
    state.installed = false;
    if (state.system)
        state.system->Remove();
}

X11ForegroundWindowHook::X11ForegroundWindowHook() : mWatch(new platform::x11::ActiveWindowWatch) {}

X11ForegroundWindowHook::~X11ForegroundWindowHook()
{
    Remove();
}

bool X11ForegroundWindowHook::Install(KTXForegroundWindowWatchdog* watchdog)
{
    Remove();
    if (!watchdog)
        return false;
    std::string error;
    if (!mWatch->start(&error)) {
        static bool logged = false;
        if (!logged) {
            logged = true;
            KTXLOG("Cannot watch the foreground application: %s", error.c_str());
        }
        return false;
    }
    // Set before onReadable below, which drops the paths it reads while this is null.
    mWatchdog = watchdog;
    mNotifier.reset(new QSocketNotifier(mWatch->fileDescriptor(), QSocketNotifier::Read));
    QObject::connect(mNotifier.get(), &QSocketNotifier::activated, [this]() { onReadable(); });
    // Events that came with the replies of the set-up are read already.
    onReadable();
    // Asked anew because the first read may have found the connection broken, or a slot may have
    // removed the hook.
    return mWatch->running();
}

void X11ForegroundWindowHook::Remove()
{
    // A slot of the report may remove the hook while the notifier is
    // delivering its signal: it is deleted once that returns.
    if (mInHandler && mNotifier) {
        mNotifier->setEnabled(false);
        mNotifier.release()->deleteLater();
    }
    mNotifier.reset();
    mWatch->stop();
    // Ends the loop in onReadable when a slot called Remove in mid-report.
    mWatchdog.clear();
}

bool X11ForegroundWindowHook::IsInstalled() const
{
    return mWatch->running();
}

int X11ForegroundWindowHook::ChangesSeenForTesting() const
{
    return mWatch->changesSeen();
}

int X11ForegroundWindowHook::ConnectionDescriptorForTesting() const
{
    return mWatch->fileDescriptor();
}

void X11ForegroundWindowHook::onReadable()
{
    std::vector<std::string> paths;
    // A slot that installs the hook again re-enters this method. Only the outermost call clears
    // the flag, so Remove keeps deferring the notifier's deletion until the outer signal has
    // returned.
    const bool outer = !mInHandler;
    mInHandler = true;
    const bool connected = mWatch->readEvents(&paths);
    if (!connected) {
        // The descriptor is closed with the connection: the notifier goes
        // too, once its signal has returned.
        if (mNotifier) {
            mNotifier->setEnabled(false);
            mNotifier.release()->deleteLater();
        }
        KTXLOG("The X connection of the foreground watch broke; foreground changes are no longer followed");
    }
    for (const std::string& path : paths) {
        // Tested before each path: if a slot removes the hook on the first of two, the second is
        // not reported.
        if (!mWatchdog)
            break;
        emit mWatchdog->ForegroundAppDidChange(QString::fromStdString(path));
    }
    if (outer)
        mInHandler = false;
}
