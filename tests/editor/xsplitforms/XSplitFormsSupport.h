// Helpers of the XSplit form tests: the fake XSplit plugin as a child
// process (it prints every message it receives and answers as told), and a
// fixture that opens the forms on the property form tests' simulated keypad
// with the XSplit client's sockets in a private runtime folder.
#pragma once

#include "FormsTestSupport.h"

#include "editor/forms/FormXSplit.h"

#include <QByteArray>
#include <QProcess>

#include <string>
#include <vector>

class XSplitQt;

namespace xsplitforms {

inline constexpr char kPrefix[] = "com.korvain.tessalypad.xsplit.";

// The fake plugin; what it prints is collected while the test waits.
class PluginPeer
{
public:
    PluginPeer();
    ~PluginPeer() { kill(); }

    // Starts it with commands run before it listens; waits until it listens.
    bool start(const std::vector<std::string>& commands);
    // Runs one command and waits until the plugin has done it.
    void command(const std::string& line);
    // Answers every later request of the command with the payload.
    void reply(const std::string& command, const std::string& payload)
    {
        this->command("reply " + command + " " + payload);
    }
    // Sends one message to the program.
    void send(const std::string& command, const std::string& payload)
    {
        this->command("send " + command + "@@@@@" + payload);
    }
    // The messages received since the last take, in order.
    std::vector<std::string> take();
    // Waits until the message arrived (taken or not since the last take).
    bool waitForMessage(const std::string& message);
    void kill();

private:
    bool has(const std::string& line);
    void collect();

    QProcess mProcess;
    QByteArray mPartial;
    std::vector<std::string> mLines;
    std::vector<std::string> mMessages;
    int mMarks = 0;
};

class XSplitFormsTest : public formstest::FormsTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the plugin (no echo, active scene 0, then the commands) and
    // waits until the client runs and has sent its own opening requests.
    void startXSplit(const std::vector<std::string>& commands = {});
    // Ends the plugin and waits until the client notices.
    void stopXSplit();
    // Lets the client's list caches go stale, so that every question reaches
    // the plugin.
    static void freshCaches();
    // Lets queued signals run for a moment (for what must not happen).
    static void settle();

    // A page with one XSplit key of the kind at (0, 0), shown, and its form
    // opened.
    FormXSplit* openKind(const std::string& kind, const std::string& settings);
    // The settings of the key at (0, 0) as last saved.
    nlohmann::json saved() const;

    XSplitQt* client = nullptr;
    PluginPeer plugin;
};

// The texts of the list's entries, as the user sees them in its menu.
QStringList entries(KTXComboBox* list);

} // namespace xsplitforms
