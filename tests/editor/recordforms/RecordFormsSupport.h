// Shared pieces of the record and stream form tests: the page with every key
// kind the form serves, and readers of what the form shows.
#pragma once

#include "FormsTestSupport.h"

#include "editor/forms/Form8.h"

#include <QString>
#include <QStringList>

#include <string>

namespace recordforms {

inline const std::string kCapture = "com.korvain.tessalypad.rekordovue.";
inline const std::string kObsRecord = "com.korvain.tessalypad.obs.record";
inline const std::string kObsStream = "com.korvain.tessalypad.obs.stream";
inline const std::string kSlobsRecord = "com.korvain.tessalypad.streamlabsobs.record";
inline const std::string kSlobsStream = "com.korvain.tessalypad.streamlabsobs.stream";

// A key record of a capture-application kind with its "actionIdx".
std::string captureKey(const std::string& kind, int actionIdx);

// Every kind: row 0 the capture keys (scene 1, record, stream, live
// commentary, screenshot), row 1 Backsnap 3, the OBS record and stream keys
// and the Streamlabs OBS record and stream keys, row 2 the scene keys with
// the indexes 5 and -1 and Backsnap 9.
std::string everyKind();

// What the form shows, as the user sees it.
struct Shown
{
    bool listShown = false; // caption and list
    QString caption;
    QStringList entries; // the list's entries
    QString current;     // the button's text
    int currentIndex = -1;
    bool enabled = false;
    bool warningShown = false;
    QString warning;
};
Shown shownBy(const Form8* form);

// The entries of the list's menu, as the user sees them when it pops up.
QStringList listEntries(const Form8* form);

} // namespace recordforms
