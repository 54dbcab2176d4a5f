// The fake OBS plugin (ObsPluginPeer.cpp) as a child process of a test or
// benchmark, in a private runtime folder where it meets the program's
// mailbox; and the payload bytes as the plugin writes them (Qt 5.9 data
// stream, coded here by hand: a count is a big-endian 16-bit number, a text
// a big-endian 32-bit byte length and UTF-16BE, a bool one byte).
#pragma once

#include "BuildPaths.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

// A private $XDG_RUNTIME_DIR (mode 0700) while it exists.
class ObsRuntimeFolder
{
public:
    ObsRuntimeFolder() : mEnv("XDG_RUNTIME_DIR", mFolder.path().toUtf8().constData()) {}
    QString path() const { return mFolder.path(); }
    QString mailbox() const { return mFolder.path() + "/Korvain/TessalyPad/TESSALYPADSHM"; }

private:
    QTemporaryDir mFolder;
    ScopedEnv mEnv;
};

class ObsPayload
{
public:
    ObsPayload& count(int n)
    {
        mBytes.append(char((n >> 8) & 0xff)).append(char(n & 0xff));
        return *this;
    }
    ObsPayload& text(const QString& value)
    {
        const int bytes = value.size() * 2;
        for (int shift = 24; shift >= 0; shift -= 8)
            mBytes.append(char((bytes >> shift) & 0xff));
        for (QChar c : value)
            mBytes.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
        return *this;
    }
    ObsPayload& texts(const QStringList& values)
    {
        for (const QString& value : values)
            text(value);
        return *this;
    }
    ObsPayload& flag(bool value)
    {
        mBytes.append(char(value ? 1 : 0));
        return *this;
    }
    ObsPayload& raw(const QByteArray& bytes)
    {
        mBytes.append(bytes);
        return *this;
    }
    QByteArray bytes() const { return mBytes; }
    std::string hex() const { return mBytes.isEmpty() ? std::string("-") : mBytes.toHex().toStdString(); }

private:
    QByteArray mBytes;
};

// The plugin's list answers: the collections with the open one (command 1),
// scenes with the current one flagged (2), and sources as (scene, source,
// type) triples after an error text (3 for a scene, 4 for a whole
// collection).
inline ObsPayload collectionsReply(const QStringList& names, const QString& current)
{
    return ObsPayload().count(names.size()).texts(names).text(current);
}
inline ObsPayload scenesReply(const QStringList& names, const QString& current = QString())
{
    ObsPayload payload;
    payload.count(names.size());
    for (const QString& name : names)
        payload.text(name).flag(name == current);
    return payload;
}
inline ObsPayload sourcesReply(const std::vector<QStringList>& sources, const QString& error = QString())
{
    ObsPayload payload;
    payload.text(error).count(int(sources.size()));
    for (const QStringList& triple : sources)
        payload.texts(triple);
    return payload;
}

class ObsPeerProcess
{
public:
    ObsPeerProcess()
    {
        QObject::connect(&mProcess, &QProcess::readyReadStandardOutput, [this] { collect(); });
        mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~ObsPeerProcess() { kill(); }

    // How long start waits: a program built with the sanitizers can take
    // many seconds to start on a machine under load.
    static constexpr int kStartTimeoutMs = 60000;

    // Starts the program with the test's environment and waits, with a
    // deadline, for its "ready" line.
    bool start()
    {
        mLines.clear();
        mPartial.clear();
        mProcess.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        mProcess.start(QStringLiteral(TP_OBS_PLUGIN_PEER), QStringList());
        return mProcess.waitForStarted(kStartTimeoutMs) && waitForLine("ready", 1, kStartTimeoutMs);
    }
    // Sends a command line; for a command the plugin acknowledges ("done
    // <command>"), waits until it is carried out.
    void command(const std::string& line)
    {
        const std::string verb = line.substr(0, line.find(' '));
        const bool acknowledged = verb == "mode" || verb == "reply" || verb == "send" || verb == "killmid" ||
                                  verb == "raw" || verb == "shorten";
        const int before = acknowledged ? countLines("done " + verb) : 0;
        mProcess.write(QByteArray::fromStdString(line + "\n"));
        mProcess.waitForBytesWritten(1000);
        if (acknowledged && !waitForLine("done " + verb, before + 1))
            ADD_FAILURE() << "the fake OBS plugin did not carry out \"" << line << "\"";
    }
    // "reply" and "send" with a payload ("-" for none).
    void reply(int forCmd, int answerCmd, const ObsPayload& payload)
    {
        command("reply " + std::to_string(forCmd) + " " + std::to_string(answerCmd) + " " + payload.hex());
    }
    void send(unsigned long long cmd, int sender, const ObsPayload& payload)
    {
        command("send " + std::to_string(cmd) + " " + std::to_string(sender) + " " + payload.hex());
    }

    // The lines so far that start with the prefix.
    std::vector<std::string> linesStarting(const std::string& prefix)
    {
        collect();
        std::vector<std::string> found;
        for (const QString& line : mLines)
            if (line.startsWith(QString::fromStdString(prefix)))
                found.push_back(line.toStdString());
        return found;
    }
    int countLines(const std::string& line)
    {
        collect();
        return int(mLines.count(QString::fromStdString(line)));
    }
    bool waitForLine(const std::string& line, int count = 1, int timeoutMs = 10000)
    {
        return waitUntil([&] { return countLines(line) >= count; }, timeoutMs);
    }
    // Waits until `count` records were taken in all; they are returned.
    std::vector<std::string> waitForTakes(size_t count, int timeoutMs = 10000)
    {
        waitUntil([&] { return linesStarting("take ").size() >= count; }, timeoutMs);
        return linesStarting("take ");
    }
    bool waitForExit(int timeoutMs = 10000)
    {
        return mProcess.state() == QProcess::NotRunning || mProcess.waitForFinished(timeoutMs);
    }
    void kill()
    {
        if (mProcess.state() != QProcess::NotRunning) {
            mProcess.kill();
            mProcess.waitForFinished(10000);
        }
    }

private:
    void collect()
    {
        mPartial.append(mProcess.readAllStandardOutput());
        for (int end; (end = mPartial.indexOf('\n')) >= 0;) {
            mLines.append(QString::fromUtf8(mPartial.left(end)));
            mPartial.remove(0, end + 1);
        }
    }

    QProcess mProcess;
    QStringList mLines;
    QByteArray mPartial;
};

// Reads the peer's "take" lines (each record the plugin took from the
// program) in order, from where the last read stopped.
class ObsTakeReader
{
public:
    explicit ObsTakeReader(ObsPeerProcess& peer) : mPeer(peer) {}

    // What was taken so far is not read.
    void skipAll() { mSeen = mPeer.linesStarting("take ").size(); }
    // Waits for the next record of the command (others are skipped) and
    // returns its payload (hex, "-" for none); "" when none came.
    std::string next(int cmd)
    {
        static const std::regex pattern(" cmd=([0-9]+) .* payload=([0-9a-f]*)$");
        std::string found;
        waitUntil([&] {
            const std::vector<std::string> lines = mPeer.linesStarting("take ");
            for (; mSeen < lines.size(); ++mSeen) {
                std::smatch match;
                if (std::regex_search(lines[mSeen], match, pattern) && std::stoi(match[1]) == cmd) {
                    found = match[2].str().empty() ? "-" : match[2].str();
                    ++mSeen;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Waits for a record of the command with this payload (others skipped).
    bool took(int cmd, const ObsPayload& payload)
    {
        const std::string wanted = payload.hex();
        std::string found;
        do {
            found = next(cmd);
        } while (!found.empty() && found != wanted);
        return found == wanted;
    }
    // The commands taken until the next record of `marker`, which the caller
    // has just asked for: the program keeps the order of its requests.
    std::vector<int> commandsBefore(int marker)
    {
        static const std::regex pattern(" cmd=([0-9]+) ");
        const size_t from = mSeen;
        next(marker);
        const std::vector<std::string> lines = mPeer.linesStarting("take ");
        std::vector<int> cmds;
        for (size_t i = from; i + 1 < mSeen && i < lines.size(); ++i) {
            std::smatch match;
            if (std::regex_search(lines[i], match, pattern))
                cmds.push_back(std::stoi(match[1]));
        }
        return cmds;
    }

private:
    ObsPeerProcess& mPeer;
    size_t mSeen = 0;
};
