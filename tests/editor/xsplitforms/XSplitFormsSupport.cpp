#include "XSplitFormsSupport.h"

#include "ActionFormsTestSupport.h"
#include "BuildPaths.h"

#include "bridges/xsplit/XSplitQt.h"
#include "bridges/xsplit/XSplitTesting.h"
#include "gui/KTXComboBox.h"

#include <QProcessEnvironment>

#include <algorithm>

namespace xsplitforms {

PluginPeer::PluginPeer()
{
    QObject::connect(&mProcess, &QProcess::readyReadStandardOutput, [this] { collect(); });
    mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

bool PluginPeer::start(const std::vector<std::string>& commands)
{
    mLines.clear();
    mMessages.clear();
    mPartial.clear();
    QStringList arguments;
    for (const std::string& line : commands)
        arguments << QString::fromStdString(line);
    // The test main's private runtime folder, where the client listens.
    mProcess.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    mProcess.start(QStringLiteral(TP_XSPLIT_PLUGIN_PEER), arguments);
    return mProcess.waitForStarted(10000) && waitUntil([this] { return has("ready"); });
}

void PluginPeer::command(const std::string& line)
{
    const std::string mark = "mark " + std::to_string(++mMarks);
    mProcess.write(QByteArray::fromStdString(line + "\n" + mark + "\n"));
    mProcess.waitForBytesWritten(1000);
    EXPECT_TRUE(waitUntil([&] { return has(mark); })) << line;
}

std::vector<std::string> PluginPeer::take()
{
    collect();
    std::vector<std::string> messages;
    messages.swap(mMessages);
    return messages;
}

bool PluginPeer::waitForMessage(const std::string& message)
{
    return waitUntil([&] {
        collect();
        return std::find(mMessages.begin(), mMessages.end(), message) != mMessages.end();
    });
}

void PluginPeer::kill()
{
    if (mProcess.state() != QProcess::NotRunning) {
        mProcess.kill();
        mProcess.waitForFinished(10000);
    }
}

bool PluginPeer::has(const std::string& line)
{
    collect();
    return std::find(mLines.begin(), mLines.end(), line) != mLines.end();
}

void PluginPeer::collect()
{
    mPartial.append(mProcess.readAllStandardOutput());
    for (int end; (end = mPartial.indexOf('\n')) >= 0;) {
        const std::string line = mPartial.left(end).toStdString();
        mPartial.remove(0, end + 1);
        mLines.push_back(line);
        if (line.rfind("msg ", 0) == 0)
            mMessages.push_back(line.substr(4));
    }
}

void XSplitFormsTest::SetUp()
{
    FormsTest::SetUp();
    client = XSplitQt::GetInstance();
    ASSERT_NE(client, nullptr);
    ASSERT_FALSE(client->IsRunning());
}

void XSplitFormsTest::TearDown()
{
    // The open form closes first: its action subscribes while the plugin
    // may still be there.
    FormsTest::TearDown();
    stopXSplit();
}

void XSplitFormsTest::startXSplit(const std::vector<std::string>& commands)
{
    std::vector<std::string> all = {"echo off", R"(reply getActiveScene {"activeScene":"0"})"};
    all.insert(all.end(), commands.begin(), commands.end());
    ASSERT_TRUE(plugin.start(all));
    ASSERT_TRUE(waitFor([&] { return client->IsRunning(); }));
    // The client's own opening requests end with the script version.
    ASSERT_TRUE(plugin.waitForMessage("getVersion@@@@@"));
    settle();
    plugin.take();
    freshCaches();
}

void XSplitFormsTest::stopXSplit()
{
    plugin.kill();
    waitFor([&] { return !client->IsRunning(); });
    settle();
}

void XSplitFormsTest::freshCaches()
{
    XSplitTesting_AdvanceClock(5000);
}

void XSplitFormsTest::settle()
{
    sim().waitUntil([] { return false; }, std::chrono::milliseconds(250));
}

FormXSplit* XSplitFormsTest::openKind(const std::string& kind, const std::string& settings)
{
    showPage(R"({"0,0":)" + actionstest::key(kPrefix + kind, kind, settings) + "}");
    return qobject_cast<FormXSplit*>(open(0, 0));
}

nlohmann::json XSplitFormsTest::saved() const
{
    const nlohmann::json key = savedKey(0, 0);
    return key.is_object() ? key.value("Settings", nlohmann::json()) : nlohmann::json();
}

QStringList entries(KTXComboBox* list)
{
    return actionformstest::menuEntries(list);
}

} // namespace xsplitforms
