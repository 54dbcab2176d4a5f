// Keeps the work of pressed keys until it ends. A key's action goes with its
// page (a folder left by Back, another profile shown, a page edited), often
// while the request it started is still connecting or its answer is still
// to come; what the user asked for must still be done.
//
// - Background requests: the keeper owns the network manager and every
//   request under way until it finishes or reaches the time limit its
//   request names. Whoever sends says what the answer means (and logs it);
//   a failure then shows the alert on the key that asked, when that key's
//   action is still on a shown page.
// - Keys that handle their result themselves (the service keys: a retry
//   while the chat connects, a new sign-in, the address of a new clip): a
//   page that goes hands over such an action instead of deleting it. It
//   then handles the result off its page (no mark is shown) and is deleted
//   once it waits for nothing more, at the latest after kKeptActionLimitMs.
//
// Made on first use as a child of the application object; deleting it
// (at the end of the process) deletes the actions it keeps and drops the
// requests still under way, with one log line that counts both and names
// the requests' hosts. GUI thread only.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>

class KTXAction;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

class KTXKeyRequestKeeper : public QObject
{
public:
    // Longer than a service request may take in all (two minutes) and the
    // confirmation of a clip after it.
    static constexpr int kKeptActionLimitMs = 180000;

    // Called once when the request has ended (answered, refused or timed
    // out), whether or not the key is still there; returns whether the
    // request failed. The reply is deleted afterwards.
    using Finished = std::function<bool(QNetworkReply& reply)>;

    static KTXKeyRequestKeeper* GetInstance();
    ~KTXKeyRequestKeeper() override;

    // Sends a GET for the key's action (null: for no key).
    void Get(const QNetworkRequest& request, KTXAction* key, Finished finished);
    // Takes over an action that left its page while it awaits a result.
    void Keep(KTXAction* action);
    // Tells that the action awaits no result any more: a kept one is deleted
    // once the current call has returned. Nothing for others, and nothing
    // made when there is no keeper yet.
    static void Settled(KTXAction* action);
    // Actions kept now.
    int KeptCount() const { return static_cast<int>(mKept.size()); }

private:
    KTXKeyRequestKeeper();
    // The one line about what goes unfinished with the keeper.
    void logDropped() const;
    // Deletes the kept action when serial is still the one of its keeping.
    void release(KTXAction* action, uint64_t serial, bool timedOut);

    QNetworkAccessManager* mNetwork;      // child
    std::map<KTXAction*, uint64_t> mKept; // owned, with the serial of their keeping
    uint64_t mNextSerial = 1;
};
