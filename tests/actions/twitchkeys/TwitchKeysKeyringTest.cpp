// A key press while the keyring holds the save of a refreshed token (an
// unlock prompt that is open, a stuck keyring): the press reaches its action
// at once, and the token is stored once the keyring answers.
#include "TwitchKeysFixture.h"

#include "services/credentials/KTXCredentialStore.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <thread>

using namespace twitchkeystest;

namespace {

std::string account()
{
    return R"({"accountId":")" + kUserId.toStdString() + "\"}";
}

// The access token stored for the account.
QString storedAccessToken()
{
    const QByteArray text = QByteArray::fromStdString(
        KTXCredentialStore::GetPasswordWithServerAndUserName("www.twitch.tv", kUserId.toStdString(), ""));
    return QJsonDocument::fromJson(text).object().value("token." + kClientId).toString();
}

} // namespace

// The clip key's request meets a refused token: the token is refreshed, the
// clip made with the new one and the account saved, while the keyring holds
// the write of the new key. A brightness key pressed meanwhile (by a thread
// of its own, so that the press comes during the hold whatever the GUI
// thread does) reaches the keypad while the keyring still holds the write:
// the GUI thread asks the keyring nothing. (Quiet, the press takes about
// 20 ms; a GUI thread that waited on the keyring would take the whole
// hold.)
TEST_F(TwitchKeysTest, AKeyPressedWhileTheKeyringHoldsATokensSaveReachesItsActionAtOnce)
{
    addPage("P", std::string("{") + R"("0,0":)" + twitchKey("createclip", "clip", account()) + R"(,"1,0":)" +
                     actionstest::key("com.korvain.tessalypad.system.keybrightness", "", R"({"actionIdx":0})") + "}");
    startAccounts();
    ASSERT_TRUE(show("P"));
    ASSERT_EQ(storedAccessToken(), kStoredAccess);
    secrets.clearWrites();
    // Released once the press arrived; at the latest after 30 s.
    secrets.hold(std::chrono::milliseconds(30000));
    const QString fresh = QStringLiteral("twitch-fresh-token");
    peer->addToken(fresh);
    peer->revoke(kStoredAccess);
    peer->oauth->scriptTokenReplies({FakeHttpResponse::json(
        200, R"({"access_token":"twitch-fresh-token","refresh_token":"twitch-refresh-2","expires_in":3600,)"
             R"("token_type":"bearer"})")});

    const size_t levels = pad->records().brightness.size();
    std::atomic<bool> held{false};
    std::atomic<qint64> reachedMs{-1};
    std::atomic<bool> reachedWhileHeld{false};
    std::atomic<bool> done{false};
    std::thread presser([&] {
        held = waitUntil([&] { return secrets.waitingWrite(); }, 60000);
        if (held) {
            QElapsedTimer clock;
            clock.start();
            pad->press(1, 0);
            pad->release(1, 0);
            if (waitUntil([&] { return pad->records().brightness.size() > levels; }, 10000)) {
                reachedMs = clock.elapsed();
                reachedWhileHeld = secrets.waitingWrite();
            }
        }
        secrets.release();
        done = true;
    });
    ASSERT_TRUE(tap(0, 0));
    const bool finished = waitFor([&] { return done.load(); }, std::chrono::milliseconds(90000));
    presser.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(held) << "the refreshed token was never written to the keyring";
    EXPECT_TRUE(reachedWhileHeld) << "the press reached the keypad after " << reachedMs << " ms";
    RecordProperty("pressToKeypadMs", int(reachedMs));
    EXPECT_FALSE(secrets.calledOn(std::this_thread::get_id()));

    // The clip went out with the new token, which is stored.
    EXPECT_TRUE(waitForSuccess(0, 0));
    ASSERT_TRUE(waitFor([&] { return !manager->SavesUnderWay(); }));
    const QString target = KTXCredentialStore::makeCredentialTarget("www.twitch.tv", kUserId.toStdString());
    EXPECT_EQ(secrets.writes(), QStringList{target});
    EXPECT_EQ(storedAccessToken(), fresh);
}
