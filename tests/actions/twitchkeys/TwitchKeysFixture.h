// The Twitch keys end to end: a Twitch account stored by an earlier run
// (settings array, tokens in an in-memory secret store whose writes can be
// held) and linked at start by the real account manager against the Twitch
// peers on 127.0.0.1 (the service's identity host with the sign-in pages,
// token endpoint and token validation, its API host, the IRC peer), and
// pages of Twitch keys on a simulated keypad.
#pragma once

#include "ServiceKeypad.h"
#include "TwitchPeer.h"

#include "services/AccountMgr.h"
#include "support/MemorySecretStore.h"

#include <memory>
#include <string>

namespace twitchkeystest {

// A key record of a Twitch identifier ("twitch.<suffix>") with settings.
std::string twitchKey(const std::string& suffix, const std::string& title, const std::string& settings, int state = 0);

class TwitchKeysTest : public servicekeystest::ServiceKeypadTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the account manager, which links the stored account; with
    // waitForChat, waits until the chat has joined the channel.
    void startAccounts(bool waitForChat = true);
    // The account's live instance now.
    KTXServiceInstance* live() const;
    // The PRIVMSG texts the IRC peer received.
    QStringList chatLines() const { return irc->messages(); }
    bool waitForChatLines(int count);
    // The clips asked for (POST "/helix/clips"), without their confirmations.
    QList<FakeHttpRequest> clipRequests() const;

    MemorySecretStore secrets;
    std::unique_ptr<IrcPeer> irc;
    std::unique_ptr<TwitchPeer> peer;
    AccountMgr* manager = nullptr;
};

} // namespace twitchkeystest
