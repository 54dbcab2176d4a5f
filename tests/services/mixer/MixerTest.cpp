// The Mixer service now that Mixer has closed: whatever it is asked (a link
// from stored tokens, a fresh sign-in, a relink, a request sent again after
// one), it fails at once with one log line saying so, sends nothing to
// where Mixer was, and opens no sign-in, neither a window nor the browser.
#include "MixerPeer.h"

#include "services/mixer/KTXMixer.h"
#include "support/TestSupport.h"
#include "support/UrlRecorder.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

int visibleWindows()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += widget->isVisible() ? 1 : 0;
    return count;
}

TEST(MixerService, AnswersEveryAskAtOnceWithoutReachingTheService)
{
    MixerPeer peer;
    ASSERT_TRUE(peer.started());
    const QVariantMap repost{{QStringLiteral("RepostTypeKey"), 2}, {QStringLiteral("SlowModeSecKey"), 30}};
    const struct
    {
        const char* name;
        bool linkingOnly;
        std::function<void(KTXMixer&)> ask;
        int failed; // linkingFailed signals
        const char* line;
    } cases[] = {
        {"a link from stored tokens at start", false,
         [](KTXMixer& mixer) {
             mixer.setSignInAllowed(false);
             mixer.linkAccount(QString(), KTXAccountsSettingsMap{{"userId", "42"}, {"displayName", "tess"}},
                               storedMixerCredentials(), false);
         },
         1, "Mixer closed on 22 July 2020: the account is not linked"},
        {"a fresh sign-in", true,
         [](KTXMixer& mixer) {
             mixer.linkAccount(QVariant(), KTXAccountsSettingsMap(), KTXAccountsSettingsMap(), true);
         },
         1, "Mixer closed on 22 July 2020: the account is not linked"},
        {"a relink with the request to send again", false,
         [&](KTXMixer& mixer) {
             mixer.linkAccount(repost, KTXAccountsSettingsMap{{"userId", "42"}}, storedMixerCredentials(), false);
         },
         1, "Mixer closed on 22 July 2020: the account is not linked"},
        {"a chat line sent again", false, [](KTXMixer& mixer) { mixer.RepostLastMessage(QStringLiteral("hello")); }, 0,
         "Mixer closed on 22 July 2020: nothing is sent"},
        {"a slow-chat change sent again", false, [&](KTXMixer& mixer) { mixer.RepostLastMessage(repost); }, 0,
         "Mixer closed on 22 July 2020: nothing is sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        UrlRecorder opened;
        const int windows = visibleWindows();
        KTXMixer mixer(c.linkingOnly);
        mixer.mAccountUniqueId = QStringLiteral("42");
        EXPECT_EQ(mixer.accountType(), AccountTypeMixer);
        int failed = 0, succeeded = 0, updated = 0, signIns = 0;
        QObject::connect(&mixer, &KTXServiceInstance::linkingFailed, [&] { ++failed; });
        QObject::connect(&mixer, &KTXServiceInstance::linkingSucceeded, [&] { ++succeeded; });
        QObject::connect(&mixer, &KTXServiceInstance::settingsUpdated, [&] { ++updated; });
        QObject::connect(&mixer, &KTXServiceInstance::signInNeeded, [&] { ++signIns; });

        c.ask(mixer);
        // At once: the answer is there before the event loop runs.
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(peer.reachedAfterRoundTrip(), 0);
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(succeeded + updated + signIns, 0);
        EXPECT_TRUE(opened.urls().isEmpty());
        EXPECT_EQ(visibleWindows(), windows);
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains(c.line));
    }
}

} // namespace
