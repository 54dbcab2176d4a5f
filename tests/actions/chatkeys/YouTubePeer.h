// The YouTube peer of the chat-key tests: a FakeHttpServer on 127.0.0.1
// with the routes the live-chat service uses (user information, broadcast
// list, chat messages, cue points, video details); answers are scripted per
// route (a queue, then a default) and a token it does not know gets a 401.
// The service's endpoints point at it while it exists.
#pragma once

#include "support/FakeHttpServer.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariantMap>

class YouTubePeer
{
public:
    YouTubePeer();
    ~YouTubePeer();
    bool started() const { return mStarted; }

    void script(const QString& path, const QList<FakeHttpResponse>& replies) { mScripts[path] = replies; }
    void setDefault(const QString& path, const FakeHttpResponse& reply) { mDefaults[path] = reply; }

    // The credentials of the stored account, and its e-mail address (its
    // unique id).
    static QVariantMap storedCredentials();
    static const QString kEmail;

    FakeHttpServer http;
    QStringList validTokens;

private:
    void serve(const QByteArray& method, const QString& path);

    bool mStarted = false;
    QHash<QString, QList<FakeHttpResponse>> mScripts;
    QHash<QString, FakeHttpResponse> mDefaults;
};
