// The peer of the Mixer tests, in the test process on 127.0.0.1, standing
// where Mixer's sign-in pages, REST interface and chat socket used to be.
// Mixer closed on 22 July 2020, so nothing of the program may reach it: the
// HTTP server answers every request with a 404 and records it, the
// WebSocket server counts every connection. The service's endpoints point
// at both while the peer exists, so a request of the old Mixer client would
// land here.
#pragma once

#include "support/ChatServicePeer.h"

#include <QVariantMap>

class MixerChatPeer : public ChatSocketPeer
{
    Q_OBJECT

public:
    MixerChatPeer() : ChatSocketPeer(Transport::WebSocket) {}
    QUrl url() const;
    int connections = 0;

protected:
    void connected(int) override { ++connections; }
    void messageReceived(int, const QByteArray&) override {}
};

class MixerPeer : public ChatServicePeer
{
public:
    MixerPeer();
    bool started() const { return ChatServicePeer::started() && chat.started(); }

    // Sends a request of the test's own to the peer and waits for it, so
    // that whatever the program sent before has had its chance to arrive;
    // then tells how many requests and chat connections of the program the
    // peer has seen (0 is what it should see).
    int reachedAfterRoundTrip();

    MixerChatPeer chat;
};

// The stored credentials of a Mixer account that an earlier version linked.
QVariantMap storedMixerCredentials();
