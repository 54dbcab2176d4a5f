// Keeps the network requests of pressed keys until they end. A key's action
// goes with its page (a folder left by Back, another profile shown, a page
// edited), often while the request it started is still connecting; the
// request the user asked for must still go out. The keeper owns the network
// manager and every request under way until it finishes or reaches the time
// limit its request names. Whoever sends says what the answer means (and
// logs it); a failure then shows the alert on the key that asked, when that
// key's action is still on a shown page.
//
// Made on first use as a child of the application object. GUI thread only.
#pragma once

#include <QObject>

#include <functional>

class KTXAction;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

class KTXKeyRequestKeeper : public QObject
{
public:
    // Called once when the request has ended (answered, refused or timed
    // out), whether or not the key is still there; returns whether the
    // request failed. The reply is deleted afterwards.
    using Finished = std::function<bool(QNetworkReply& reply)>;

    static KTXKeyRequestKeeper* GetInstance();

    // Sends a GET for the key's action (null: for no key).
    void Get(const QNetworkRequest& request, KTXAction* key, Finished finished);
    // Requests under way.
    int PendingCount() const { return mPending; }

private:
    KTXKeyRequestKeeper();

    QNetworkAccessManager* mNetwork; // child
    int mPending = 0;
};
