// Start-up steps of the program that main() runs.
#pragma once

#include <string>

// The path of log file number (0 the current run, 9 the oldest) in folder.
std::string LogFilePath(const std::string& folder, int number);

// Keeps the logs of the last ten runs: "TessalyPad0.log" (the current run)
// to "TessalyPad9.log" (the oldest, dropped at the next start).
void RotateLogs();

// Whether another process of this user runs under one of the program's
// executable names (this process excluded).
bool IsAnotherInstanceRunning();
