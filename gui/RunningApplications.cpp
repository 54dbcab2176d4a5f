/*
 * Rebuilds the global list of running applications from the open windows on each call. The windows
 * are sorted by start time, reduced to one entry per executable path that has a name and an icon,
 * cut off at the limit and finally sorted by name. Until the next call, g_runningApplications
 * keeps that result.
 */
#include "gui/RunningApplications.h"

#include "gui/ApplicationIcons.h"
#include "platform/X11Applications.h"

#include <algorithm>
#include <set>

QList<RunningApplication> g_runningApplications;

namespace {

constexpr int kMaxRunningApplications = 20;
const char kOwnProductName[] = "Tessaly Pad";

} // namespace

void GetRunningApplications()
{
    g_runningApplications.clear();
    std::vector<platform::x11::ApplicationWindow> windows = platform::x11::applicationWindows();
    // The latest start comes first, so that the limit below keeps the applications started most
    // recently.
    std::stable_sort(windows.begin(), windows.end(),
                     [](const platform::x11::ApplicationWindow& a, const platform::x11::ApplicationWindow& b) {
                         return a.startTime > b.startTime;
                     });
    // One reading of the desktop entries serves every name and icon below.
    ApplicationIndexScope index;
    std::set<QString> taken;
    for (const platform::x11::ApplicationWindow& window : windows) {
        if (g_runningApplications.size() >= kMaxRunningApplications)
            break;
        const QString path = QString::fromStdString(window.executablePath);
        const QString name = QString::fromStdString(GetApplicationDisplayName(path));
        if (name.isEmpty() || path.isEmpty() || taken.count(path) || name == QLatin1String(kOwnProductName))
            continue;
        QPixmap icon;
        if (!ApplicationIconCache::GetInstance()->Lookup(path.toStdString(), 32, icon))
            icon = GetApplicationIcon(path, kApplicationIconForRunningList);
        if (icon.width() <= 0 || icon.height() <= 0)
            continue;
        g_runningApplications.append(RunningApplication{int(window.pid), name, path, icon});
        // A path is marked only once its entry is added, so one whose icon came back empty is
        // tried again at its next window.
        taken.insert(path);
    }
    std::stable_sort(
        g_runningApplications.begin(), g_runningApplications.end(),
        [](const RunningApplication& a, const RunningApplication& b) { return a.displayName < b.displayName; });
}
