// A name server that takes its time, for the services' host lookups: its
// lookup() is what a test hands to KTXServiceEndpoints_SetHostLookupForTesting.
// A lookup of a slow host is held until the test releases it or its hold
// time has passed; every other host answers at once. A host found answers
// with the loopback address, any other "Host not found". It counts the
// lookups and records the hosts and threads that asked. Its state outlives
// it for a lookup still running, which it releases as it goes.
#pragma once

#include <QHostInfo>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QThread;

class SlowNameServer
{
public:
    // Every host is slow and found until told otherwise.
    explicit SlowNameServer(int holdMs = 2000);
    ~SlowNameServer();
    SlowNameServer(const SlowNameServer&) = delete;
    SlowNameServer& operator=(const SlowNameServer&) = delete;

    std::function<QHostInfo(const QString&)> lookup() const;

    // Only these hosts are slow (every host when empty).
    void setSlowHosts(const QStringList& hosts);
    // Whether hosts are found from now on.
    void setFinds(bool finds);
    // Every lookup held now answers; later ones are held again.
    void release();
    // Every lookup held now answers, and later ones answer at once.
    void stopHolding();

    // Lookups asked so far, and those answered.
    int lookups() const;
    int answered() const;
    // The hosts asked, sorted, once per lookup.
    QStringList asked() const;
    // Whether a lookup ran on that thread.
    bool askedOn(const QThread* thread) const;

private:
    struct State;
    std::shared_ptr<State> mState;
};
