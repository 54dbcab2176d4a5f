// Tells the user when a change to a profile could not be stored (a full
// disk, say), and loads the profiles concerned again from what is stored, so
// that the key grid shows what is really kept rather than what was lost.
//
// Every save that fails is noted (from any thread); the notes are taken
// together on the GUI thread once the work that made them is done: the
// profiles are read again, the keypads' pages are shown anew from them, and
// one message box says which profile lost its change. Failures that happen
// while the profiles are read again are not noted again.
#pragma once

#include <QObject>

#include <mutex>
#include <string>
#include <vector>

class SaveFailureReport : public QObject
{
    Q_OBJECT

public:
    // Makes the report (once) and registers it as the profiles' save-failure
    // listener. GUI thread.
    static void Install();

private slots:
    void report();

private:
    SaveFailureReport() = default;
    static void note(const std::string& uuid, const std::string& name);

    std::mutex mMutex;
    std::vector<std::pair<std::string, std::string>> mFailed; // UUID and name, each once
    bool mScheduled = false;
};
