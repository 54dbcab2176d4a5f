// The fake XSplit plugin (tests/bridges/peers) as a child process of a test,
// and a private runtime folder in which the program and the plugin meet.
#pragma once

#include "support/TestSupport.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>

// A private $XDG_RUNTIME_DIR (mode 0700) for one test.
class PrivateRuntimeFolder
{
public:
    PrivateRuntimeFolder() : mEnv("XDG_RUNTIME_DIR", mFolder.path().toUtf8().constData()) {}
    std::string path() const { return mFolder.path().toStdString(); }
    std::string file(const char* name) const { return path() + "/" + name; }

private:
    QTemporaryDir mFolder;
    ScopedEnv mEnv;
};

// The peer program, started with the test's $XDG_RUNTIME_DIR. Its output
// lines are collected while the test waits (waitUntil processes events).
class XSplitPeerProcess
{
public:
    XSplitPeerProcess();
    ~XSplitPeerProcess();

    // How long start waits: a program that links Qt and the sanitizers can
    // take many seconds to start on a machine under load.
    static constexpr int kStartTimeoutMs = 60000;

    // Starts the program and waits (with a deadline) for its "ready" line.
    bool start();
    // Writes one command line.
    void command(const std::string& line);
    // Waits until the output holds the line `count` times in all.
    bool waitForLine(const std::string& line, int count = 1, int timeoutMs = 10000);
    int countLines(const std::string& line);
    // Waits for the program to end by itself; kills it otherwise.
    bool waitForExit(int timeoutMs = 10000);
    void kill();

private:
    void collect();

    QProcess mProcess;
    QStringList mLines;
    QByteArray mPartial;
};
