// Copies of a harmless program (sleep) that run under an executable name of
// the test's choosing, so that a check of the running processes by name
// finds them. Every test of the user sees such a copy: a test that starts
// one under a name the program watches is one of its suite's SERIAL_CASES.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <string>
#include <sys/types.h>
#include <vector>

// One copy, started by the constructor, killed and reaped by stop() or the
// destructor. The copy lies in a private folder as "<folder>/<name>".
class ProgramCopy
{
public:
    explicit ProgramCopy(const QString& name, int seconds = 120);
    ~ProgramCopy();
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;

    bool running() const;
    // The copy's full path.
    std::string path() const;
    // Waits (with a deadline) until the process check finds the name.
    bool seen(int timeoutMs = 10000) const;
    void stop();

private:
    QString mName;
    QTemporaryDir mDir;
    QString mPath;
    QProcess mProcess;
};

// Many copies under one name, each with its standard streams on /dev/null
// and no pipe to this process: a long process list for the checks to walk.
// Killed and reaped by the destructor.
class ProgramCopies
{
public:
    ProgramCopies(const QString& name, int count, int seconds = 600);
    ~ProgramCopies();
    ProgramCopies(const ProgramCopies&) = delete;
    ProgramCopies& operator=(const ProgramCopies&) = delete;

    // How many copies started.
    int started() const { return static_cast<int>(mPids.size()); }

private:
    QTemporaryDir mDir;
    std::vector<pid_t> mPids;
};
