// Helpers shared by the test suites: log capture, waiting with a deadline,
// scoped environment variables.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Collects the log lines written while it exists, through the log's
// callback sink alone; afterwards lines go to standard error again.
class LogCapture
{
public:
    struct Line
    {
        int level;
        std::string text;    // the whole line
        std::string message; // what follows the function field (LinesOf only)
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Whether any line holds the text.
    bool contains(const std::string& text) const;
    // Every line so far, whole.
    std::vector<std::string> lines() const;
    // The lines written under the given function name, with their messages.
    std::vector<Line> LinesOf(const std::string& function) const;

private:
    static void receive(void* self, int level, const char* line, int length);

    mutable std::mutex mMutex;
    std::vector<Line> mLines;
};

// Waits until the condition holds or the deadline passes. On the thread of
// the application object it processes events meanwhile.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// The whole content of a file ("" when it cannot be read).
std::string readFile(const std::string& path);
// Writes content as the whole file (binary), replacing what was there.
void writeFile(const std::string& path, const std::string& content);

// The user id that runAsOrdinaryUser runs as: 65534 ("nobody") for root,
// else the caller's own.
unsigned ordinaryUserId();
// Runs the function on a thread of its own with the rights of an ordinary
// user, and waits for it. For root the thread alone takes user and group
// 65534 without supplementary groups (and so loses root's right to ignore
// permissions); anyone else runs it as themselves. False when the thread
// could not take those credentials (the function then does not run).
bool runAsOrdinaryUser(const std::function<void()>& function);

// Sets (or unsets, with nullptr) an environment variable for one scope and
// puts the old value back afterwards.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string mName;
    std::optional<std::string> mOld;
};
