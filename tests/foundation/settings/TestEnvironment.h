// Shared helpers of the settings, application-information and desktop tests.
#pragma once

#include "foundation/DebugLog.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

// The private folder of this test process. Before main runs, the process's
// config folder ($XDG_CONFIG_HOME) is pointed below it, and the system bus
// at an address where no bus listens.
QString testRootFolder();

// Processes events until condition holds or the deadline passes.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Collects the log lines written while it exists.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(const std::string& text) const;
    const std::vector<std::string>& lines() const { return mLines; }

private:
    static void receive(void* self, int level, const char* line, int length);
    std::vector<std::string> mLines;
};
