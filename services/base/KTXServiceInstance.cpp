/*
 * Runs named one-shot timers that several objects can share. The first object registered under a
 * name starts its timer; when it fires, repeaterTimeout goes out with the refCons of all objects
 * registered there, and the timer rests until restartRepeater. When the last object leaves, by
 * stopRepeater or by being destroyed, the repeater is deleted. On a linking-only instance these
 * calls do nothing.
 */
#include "services/base/KTXServiceInstance.h"

#include "foundation/KTXSafeConnect.h"

#include <mutex>

void KTXServiceInstance_RegisterMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<AccountType>("AccountType");
        qRegisterMetaType<KTXAccountsSettingsMap>("KTXAccountsSettingsMap");
        qRegisterMetaType<KTXRepeaterRefCons>("QMap<void*,QVariant>");
    });
}

KTXServiceInstance::KTXServiceInstance(bool linkingOnly) : QObject(nullptr), mLinkingOnly(linkingOnly)
{
    KTXServiceInstance_RegisterMetaTypes();
}

KTXServiceInstance::~KTXServiceInstance()
{
    // The map is emptied before the deletes, so a stopRepeater call arriving meanwhile finds no
    // repeater to delete a second time.
    const QMap<QString, KTXServiceRepeater*> repeaters = mRepeaters;
    mRepeaters.clear();
    for (KTXServiceRepeater* repeater : repeaters)
        delete repeater;
}

void KTXServiceInstance::shutdown() {}

void KTXServiceInstance::accountRemoved()
{
    mAccountRemoved = true;
}

KTXServiceRepeater* KTXServiceInstance::repeater(const QString& name) const
{
    return mRepeaters.value(name, nullptr);
}

void KTXServiceInstance::startRepeater(const QString& name, QObject* object, int intervalMs, const QVariant& refCon)
{
    if (mLinkingOnly)
        return;
    KTXServiceRepeater* named = mRepeaters.value(name, nullptr);
    if (!named) {
        named = new KTXServiceRepeater(this, name);
        mRepeaters.insert(name, named);
    }
    // The count is 1 for a first object, but also when a sole object registers again, which
    // restarts the timer. A second object makes it 2 and leaves the running wait alone.
    if (named->addRefCon(object, refCon) == 1 && intervalMs > 0)
        named->start(intervalMs);
}

void KTXServiceInstance::restartRepeater(const QString& name, int intervalMs)
{
    if (mLinkingOnly)
        return;
    if (KTXServiceRepeater* named = mRepeaters.value(name, nullptr))
        named->start(intervalMs);
}

void KTXServiceInstance::stopRepeater(const QString& name, QObject* object)
{
    if (mLinkingOnly)
        return;
    KTXServiceRepeater* named = mRepeaters.value(name, nullptr);
    if (!named)
        return;
    if (named->removeRefCon(object) > 0)
        return;
    mRepeaters.remove(name);
    delete named;
}

void KTXServiceInstance::emitRepeaterTimeout(const QString& name, const KTXRepeaterRefCons& refCons)
{
    emit repeaterTimeout(name, refCons);
}

KTXServiceRepeater::KTXServiceRepeater(KTXServiceInstance* parent, const QString& name)
    : QObject(parent), mService(parent), mName(name), mTimer(new QTimer(this))
{
    mTimer->setSingleShot(true);
    KTXSafeConnect::Connect(mTimer, &QTimer::timeout, this, &KTXServiceRepeater::timeout);
}

KTXServiceRepeater::~KTXServiceRepeater()
{
    // The watches have the service as their context, so they would outlive this repeater and could
    // unregister an object from a later one of the same name.
    for (const QMetaObject::Connection& watch : qAsConst(mWatches))
        QObject::disconnect(watch);
}

int KTXServiceRepeater::addRefCon(QObject* object, const QVariant& refCon)
{
    // An object registered again replaces its refCon and keeps its one watch; a null object is
    // stored without a watch.
    mRefCons.insert(object, refCon);
    if (object && !mWatches.contains(object)) {
        // Unregistered when it goes, so that its address never stands for a
        // later object and a poll never runs for nobody.
        KTXServiceInstance* service = mService;
        const QString name = mName;
        void* address = object;
        mWatches.insert(object, KTXSafeConnect::Connect(object, &QObject::destroyed, service, [service, name, address] {
                            service->stopRepeater(name, static_cast<QObject*>(address));
                        }));
    }
    return mRefCons.size();
}

int KTXServiceRepeater::removeRefCon(QObject* object)
{
    mRefCons.remove(object);
    const auto watch = mWatches.find(object);
    if (watch != mWatches.end()) {
        QObject::disconnect(watch.value());
        mWatches.erase(watch);
    }
    return mRefCons.size();
}

void KTXServiceRepeater::start(int intervalMs)
{
    mTimer->start(intervalMs);
}

void KTXServiceRepeater::timeout()
{
    // A slot may stop the last object and so delete this repeater during the emit; the copies stay
    // valid, and no member is used afterwards.
    const KTXRepeaterRefCons refCons = mRefCons;
    const QString name = mName;
    mService->emitRepeaterTimeout(name, refCons);
}
