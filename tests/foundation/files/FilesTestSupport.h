// Helpers of the file, folder and database tests.
#pragma once

#include "foundation/DebugLog.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace filestest {

// Sets (or unsets, with nullptr) an environment variable for one scope and
// puts the old value back afterwards.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : mName(name)
    {
        if (const char* old = getenv(name))
            mOld = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (mOld)
            setenv(mName.c_str(), mOld->c_str(), 1);
        else
            unsetenv(mName.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string mName;
    std::optional<std::string> mOld;
};

// Collects the log lines written during one scope through the log's
// callback sink alone; afterwards lines go to standard error again.
class LogCapture
{
public:
    LogCapture()
    {
        dbgcommand("null");
        dbgsetcallback(&LogCapture::collect, this);
        dbgcommand("callback");
    }
    ~LogCapture()
    {
        dbgcommand("nocallback");
        dbgsetcallback(nullptr, nullptr);
        dbgcommand("oslog");
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(const std::string& text) const
    {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::vector<std::string> lines;

private:
    static void collect(void* self, int, const char* line, int length)
    {
        static_cast<LogCapture*>(self)->lines.emplace_back(line, size_t(length));
    }
};

inline void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace filestest
