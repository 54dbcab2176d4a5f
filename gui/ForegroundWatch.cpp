#include "gui/ForegroundWatch.h"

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

void SetForegroundWindowHook(ForegroundWindowHook* hook)
{
    HookState& state = hookState();
    if (state.installed && state.system)
        state.system->Remove();
    state.installed = false;
    state.system = hook;
}

void StartForegroundWindowHook(KTXForegroundWindowWatchdog* watchdog)
{
    HookState& state = hookState();
    if (!watchdog || state.installed || !state.system)
        return;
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
