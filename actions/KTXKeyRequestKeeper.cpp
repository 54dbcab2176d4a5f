#include "actions/KTXKeyRequestKeeper.h"

#include "actions/KTXAction.h"
#include "foundation/KTXSafeConnect.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

KTXKeyRequestKeeper* KTXKeyRequestKeeper::GetInstance()
{
    static QPointer<KTXKeyRequestKeeper> instance;
    if (!instance)
        instance = new KTXKeyRequestKeeper();
    return instance;
}

KTXKeyRequestKeeper::KTXKeyRequestKeeper()
    : QObject(QCoreApplication::instance()), mNetwork(new QNetworkAccessManager(this))
{
}

void KTXKeyRequestKeeper::Get(const QNetworkRequest& request, KTXAction* key, Finished finished)
{
    // Every live action that sends is a QObject as well: the guard notices
    // when the page takes it away, whatever lands at its address later.
    const QPointer<QObject> keyObject(dynamic_cast<QObject*>(key));
    QNetworkReply* reply = mNetwork->get(request);
    ++mPending;
    KTXSafeConnect::Connect(reply, &QNetworkReply::finished, this, [this, reply, keyObject, finished] {
        --mPending;
        const bool failed = finished && finished(*reply);
        reply->deleteLater();
        if (!failed || !keyObject)
            return;
        // Nothing for a routine step or an action on no shown page.
        if (auto* action = dynamic_cast<KTXAction*>(keyObject.data()))
            action->ShowResultOnKey(true);
    });
}
