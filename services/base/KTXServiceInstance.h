// The base of the streaming-service clients. The account manager keeps one
// live instance per linked account and short-lived linking-only instances
// that sign a new account in; it calls the four virtual operations and
// listens to linkingSucceeded, linkingFailed and settingsUpdated (queued: it
// receives them on its own thread, so their argument types are registered
// metatypes, see KTXServiceInstance_RegisterMetaTypes).
//
// Repeaters: one single-shot timer per name, shared by the objects that
// registered with it (integration actions polling "viewers"). A timeout
// hands a copy of the registered objects and their refCons to
// repeaterTimeout; the service re-arms the timer with restartRepeater after
// each answer. Repeaters keep objects by address only: an object destroyed
// while registered is unregistered by its destroyed signal, so the last
// action going away stops the poll.
//
// Instances, their repeaters and timers live on the GUI thread.
#pragma once

#include "services/accounts/AccountAbstract.h"

#include <QHash>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

Q_DECLARE_METATYPE(AccountType)

// The result numbers and texts the services share.
namespace KTXServiceResult {
constexpr int kNotLinked = 204;
constexpr int kHostNotFound = 3;
constexpr int kUnreachableAtLink = 1235;
const char* const kNotLinkedText = "Not linked";
// %1 the host name, %2 the lookup's error text.
const char* const kHostNotFoundText = "Can't find the host: %1, err str: %2";
const char* const kUnreachableAtLinkText = "NOT AUTHORIZED, WAS UNREACHABLE";
} // namespace KTXServiceResult

typedef QMap<void*, QVariant> KTXRepeaterRefCons;

// Registers AccountType, KTXAccountsSettingsMap and the repeater map for
// queued signals; safe to call more than once. Every instance's constructor
// calls it.
void KTXServiceInstance_RegisterMetaTypes();

class KTXServiceRepeater;

class KTXServiceInstance : public QObject
{
    Q_OBJECT

public:
    explicit KTXServiceInstance(bool linkingOnly);
    ~KTXServiceInstance() override;

    QString mAccountUniqueId;

    bool isLinkingOnly() const { return mLinkingOnly; }

    // Whether a link may open a sign-in in the desktop's browser (it may
    // unless told otherwise). The account manager links the stored accounts
    // at start without the user asking: such a link that would need a
    // sign-in emits signInNeeded and fails instead of opening one.
    void setSignInAllowed(bool allowed) { mSignInAllowed = allowed; }
    bool isSignInAllowed() const { return mSignInAllowed; }

    void startRepeater(const QString& name, QObject* object, int intervalMs, const QVariant& refCon);
    void restartRepeater(const QString& name, int intervalMs);
    void stopRepeater(const QString& name, QObject* object);
    // The named repeater, or null.
    KTXServiceRepeater* repeater(const QString& name) const;

public slots:
    virtual AccountType accountType() = 0;
    virtual void shutdown();
    virtual void linkAccount(const QVariant& lastQuery, KTXAccountsSettingsMap settings,
                             KTXAccountsSettingsMap credentials, bool freshLogin) = 0;
    virtual void RepostLastMessage(const QVariant& lastMessage) = 0;
    // The account was removed while this instance lives on (until the
    // type's instances are made again): it closes what it keeps open for the
    // account (a chat connection, an alert page) and opens none again. The
    // base only records it (isAccountRemoved).
    virtual void accountRemoved();
    bool isAccountRemoved() const { return mAccountRemoved; }

signals:
    void linkingSucceeded(QVariant lastQuery, KTXAccountsSettingsMap inNewAccountSettings);
    void settingsUpdated(KTXAccountsSettingsMap inNewAccountSettings);
    void linkingFailed();
    void repeaterTimeout(QString repeaterName, QMap<void*, QVariant> refCons);
    // A link needed a sign-in that it was not allowed to open; emitted
    // right after that link's linkingFailed.
    void signInNeeded();

protected:
    const bool mLinkingOnly;
    bool mSignInAllowed = true;
    bool mAccountRemoved = false;
    QMap<QString, KTXServiceRepeater*> mRepeaters;

private:
    friend class KTXServiceRepeater;
    void emitRepeaterTimeout(const QString& name, const KTXRepeaterRefCons& refCons);
};

class KTXServiceRepeater : public QObject
{
    Q_OBJECT

public:
    KTXServiceRepeater(KTXServiceInstance* parent, const QString& name);
    ~KTXServiceRepeater() override;

    // The number of registered objects afterwards.
    int addRefCon(QObject* object, const QVariant& refCon);
    int removeRefCon(QObject* object);
    void start(int intervalMs);

    QString name() const { return mName; }
    KTXRepeaterRefCons refCons() const { return mRefCons; }
    const QTimer* timer() const { return mTimer; }

public slots:
    void timeout();

private:
    KTXServiceInstance* mService;
    QString mName;
    KTXRepeaterRefCons mRefCons;
    QHash<void*, QMetaObject::Connection> mWatches; // destroyed signals of the registered objects
    QTimer* mTimer;
};
