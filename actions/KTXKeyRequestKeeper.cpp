/*
 * Sends background GET requests on behalf of keys and holds actions that left their page before
 * their result arrived. Get ties the end of a reply to the key that asked and marks that key when
 * the request failed. Keep and Settled run the other path: an action enters the map with a serial,
 * and either the time limit or a zero-delay timer leads to release, which deletes it. The
 * destructor deletes whatever the map still holds.
 */
#include "actions/KTXKeyRequestKeeper.h"

#include "actions/KTXAction.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringList>
#include <QTimer>

ORV_DBG_MODULE("KTXKeyRequestKeeper")

namespace {

QPointer<KTXKeyRequestKeeper>& instancePointer()
{
    // The guarded pointer turns null by itself once the keeper is destroyed with its parent.
    // Settled reads it directly, so asking about an action makes no keeper.
    static QPointer<KTXKeyRequestKeeper> instance;
    return instance;
}

} // namespace

KTXKeyRequestKeeper* KTXKeyRequestKeeper::GetInstance()
{
    QPointer<KTXKeyRequestKeeper>& instance = instancePointer();
    if (!instance)
        instance = new KTXKeyRequestKeeper();
    return instance;
}

KTXKeyRequestKeeper::KTXKeyRequestKeeper()
    : QObject(QCoreApplication::instance()), mNetwork(new QNetworkAccessManager(this))
{
}

KTXKeyRequestKeeper::~KTXKeyRequestKeeper()
{
    // Logging comes first, because it counts the kept actions and the unfinished replies. The map
    // is emptied before the deletions, so a call to Settled from an action being destroyed finds
    // nothing to release.
    logDropped();
    std::map<KTXAction*, uint64_t> kept;
    kept.swap(mKept);
    for (const auto& entry : kept)
        delete entry.first;
}

void KTXKeyRequestKeeper::Get(const QNetworkRequest& request, KTXAction* key, Finished finished)
{
    // Every live action that sends is a QObject as well: the guard notices
    // when the page takes it away, whatever lands at its address later.
    const QPointer<QObject> keyObject(dynamic_cast<QObject*>(key));
    QNetworkReply* reply = mNetwork->get(request);
    KTXSafeConnect::Connect(reply, &QNetworkReply::finished, this, [reply, keyObject, finished] {
        // An empty callback counts as success, so no alert follows. The callback runs before the
        // check of the key, so the answer is handled even when the key is gone.
        const bool failed = finished && finished(*reply);
        reply->deleteLater();
        if (!failed || !keyObject)
            return;
        // Nothing for a routine step or an action on no shown page.
        if (auto* action = dynamic_cast<KTXAction*>(keyObject.data()))
            action->ShowResultOnKey(true);
    });
}

void KTXKeyRequestKeeper::logDropped() const
{
    // The replies still under way (the finished ones only wait to be
    // deleted), counted per host.
    std::map<QString, int> hosts;
    int waiting = 0;
    for (const QNetworkReply* reply : mNetwork->findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (reply->isFinished())
            continue;
        ++waiting;
        ++hosts[reply->url().host()];
    }
    if (waiting == 0 && mKept.empty())
        return;
    QStringList names;
    for (const auto& host : hosts)
        names << (host.second > 1 ? QStringLiteral("%1 (%2)").arg(host.first).arg(host.second) : host.first);
    KTXLOG("Dropped at the end: %d key request%s still under way%s%s, and %d key%s still awaiting a result", waiting,
           waiting == 1 ? "" : "s", waiting > 0 ? " to " : "", qUtf8Printable(names.join(QStringLiteral(", "))),
           static_cast<int>(mKept.size()), mKept.size() == 1 ? "" : "s");
}

void KTXKeyRequestKeeper::Keep(KTXAction* action)
{
    if (!action || mKept.count(action))
        return;
    // The serial tells two keepings at one address apart. If an action kept with serial 1 is
    // deleted and a new one at the same address gets serial 2, the old timer finds 2 instead of 1
    // and does nothing.
    const uint64_t serial = mNextSerial++;
    mKept[action] = serial;
    QTimer::singleShot(kKeptActionLimitMs, this, [this, action, serial] { release(action, serial, true); });
}

void KTXKeyRequestKeeper::Settled(KTXAction* action)
{
    KTXKeyRequestKeeper* keeper = instancePointer();
    if (!keeper || !keeper->mKept.count(action))
        return;
    // The action may be inside its own result handler now.
    const uint64_t serial = keeper->mKept[action];
    QTimer::singleShot(0, keeper, [keeper, action, serial] { keeper->release(action, serial, false); });
}

void KTXKeyRequestKeeper::release(KTXAction* action, uint64_t serial, bool timedOut)
{
    const auto found = mKept.find(action);
    if (found == mKept.end() || found->second != serial)
        return;
    // The entry goes before the action is deleted, so the map never holds a dangling owner and a
    // second timer for the same keeping returns early.
    mKept.erase(found);
    if (timedOut)
        KTXLOG("%s: no result within %d s after its page went; given up", action->GetUUID().c_str(),
               kKeptActionLimitMs / 1000);
    delete action;
}
