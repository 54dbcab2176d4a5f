// The applications running on the desktop, from which the user picks one to
// bind a profile to.
#pragma once

#include <QList>
#include <QPixmap>
#include <QString>

struct RunningApplication
{
    int processId = 0;
    QString displayName;
    QString executablePath;
    QPixmap icon;
};

// The list GetRunningApplications made last: at most 20 entries, sorted by
// display name. Only GetRunningApplications writes it. GUI thread.
extern QList<RunningApplication> g_runningApplications;

// Rebuilds g_runningApplications from the application windows of the
// desktop: newest processes first until 20 are taken, one entry per
// executable, the program itself ("Tessaly Pad") and applications without an
// icon left out; then sorted by display name. GUI thread.
void GetRunningApplications();
