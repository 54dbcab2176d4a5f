// What every program the program starts gets, whichever part starts it: a
// program key, a website key, a key's file or folder, a Twitch clip key, a
// link clicked in a page, a help link and the installer's folder all start
// through the desktop's opener or as a program (a stand-in "xdg-open" first
// in PATH notes what it got), with standard input, output and error alone
// and the environment the user started the program with.
#include "RoutinesTestSupport.h"

#include "actions/KA_Execute.h"
#include "actions/KTXActionCreator.h"
#include "actions/integrations/KA_Twitch.h"
#include "foundation/Settings.h"
#include "gui/HelpLink.h"
#include "gui/WebPages.h"
#include "platform/InstallerLauncher.h"
#include "support/StandInBrowser.h"
#include "support/TestSupport.h"

#include <QStandardPaths>

#include <functional>
#include <memory>

using namespace routinestest;
using namespace actionstest;

namespace {

std::unique_ptr<KTXAction> makeKey(const char* uuid, const nlohmann::json& settings)
{
    ensureCatalogue();
    std::unique_ptr<KTXAction> action(KTXActionCreator::CreateActionWithDefaultSettings(uuid, ""));
    if (action)
        action->setSettings(settings);
    return action;
}

TEST(StartedPrograms, EveryCallerStartsWithTheUsersEnvironmentAndOnlyTheStandardDescriptors)
{
    StandInOpener opener(0);
    ASSERT_TRUE(opener.isValid());
    const QString standIn = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    QTemporaryDir folder;
    const QString package = folder.filePath(QStringLiteral("Tessaly_Pad_9.0.deb"));
    writeFile(package.toStdString(), "package");
    const QString clip = QStringLiteral("https://clips.test/Clip1/edit");
    Settings::SetActionGlobalData("KA_Twitch", {{QStringLiteral("tp-account"), clip}});
    ProgramOwnState state;
    ASSERT_TRUE(state.isValid());

    const auto pressKey = [](const char* uuid, const nlohmann::json& settings) {
        const std::unique_ptr<KTXAction> key = makeKey(uuid, settings);
        return key && key->ProcessKeyDown();
    };
    const struct
    {
        const char* caller;
        std::function<bool()> start;
        QString argument; // what the started program got
    } cases[] = {
        {"a program key",
         [&] {
             return pressKey(kOpen, {{"path", ("\"" + standIn + "\" --from-key").toStdString()}});
         },
         QStringLiteral("--from-key")},
        {"a folder key",
         [&] {
             return pressKey(kOpen, {{"path", folder.path().toStdString()}});
         },
         QUrl::fromLocalFile(folder.path()).toString(QUrl::FullyEncoded)},
        {"a website key",
         [&] {
             return pressKey(kWebsite, {{"path", "example.invalid/page"}, {"openInBrowser", true}});
         },
         QStringLiteral("http://example.invalid/page")},
        {"a Twitch clip key",
         [&] {
             const std::unique_ptr<KTXAction> key =
                 makeKey("com.korvain.tessalypad.twitch.openlastclip", {{"accountId", "tp-account"}});
             auto* twitch = dynamic_cast<KA_Twitch*>(key.get());
             return twitch && twitch->OpenLastClip();
         },
         clip},
        {"a link clicked in a page",
         [] {
             KTXOpenClickedLink(QUrl(QStringLiteral("https://example.invalid/notes#new")));
             return true;
         },
         QStringLiteral("https://example.invalid/notes#new")},
        {"a help link",
         [] {
             openHelpLink("profiles");
             return true;
         },
         QString::fromStdString(helpLinkUrl("profiles"))},
        {"the installer's folder",
         [&] {
             platform::DesktopInstallerLauncher launcher;
             return !launcher.HandOver(package).installerStarted;
         },
         QUrl::fromLocalFile(folder.path()).toString(QUrl::FullyEncoded)},
    };
    int started = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        ASSERT_TRUE(c.start());
        ++started;
        ASSERT_TRUE(waitUntil([&] { return opener.starts().size() == started; }));
        EXPECT_EQ(opener.starts().last(), c.argument);
        ProgramOwnState::expectStartedAsTheUser(opener.descriptors().last(), opener.environments().last());
    }
}

} // namespace
