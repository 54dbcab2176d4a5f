// What the streaming-service keys (Twitch, tweets and the Twitter name,
// YouTube live chat, Mixer, Streamlabs, TipeeeStream) share. Each such
// action class composes one KTXServiceActionSupport and describes itself
// with a KTXServiceActionConstants table; the helper then carries the
// common rules:
//
// - The account and its live service instance are looked up again at every
//   step (account(), instance()); nothing of the service is kept.
// - A key without account adopts the only linked account of its type when
//   its page is shown (prepareForDisplay).
// - One account's requests keep a minimum gap: the dynamic property
//   "timestamp" (long long, wall-clock milliseconds) on the account's live
//   instance, shared by every key of that account whatever its class. The
//   clock is KTXServiceActionSupport::now(), which tests replace.
// - A request connects the instance's result signal to the action's result
//   slot at most once (a second request before the first result does not
//   double the pair) and counts as one result awaited; each result ends one
//   (unless a relink is pending, so that the reposted request's result
//   reaches the same key), and the connection is dropped with the last. So
//   every request's result is handled, in the order they come (one account's
//   requests are answered in the order made), and the mark the key shows
//   last is that of its latest request.
// - Authorisation errors relink the account: the class's fresh-login error
//   opens the sign-in window again (AccountMgr::DoLinkNewAccount), 1235
//   links it again from its stored tokens (AccountMgr::DoRelinkAccount).
//   One relink per request: a press (beginRequest) may relink once, and a
//   result that asks for a relink again (the reposted request met the same
//   refusal with the new tokens) shows the alert instead, so that a service
//   that refuses every token never opens sign-in after sign-in.
// - A viewers key registers with its instance's "viewers" repeater and
//   shows the count as its title on the keypad only.
// - A key whose page goes while a result is still to come lives on in the
//   request keeper (KTXKeyRequestKeeper) until the result has come, so that
//   a retry, a new sign-in or what the key keeps of the answer still happen.
// - Success and alert marks on the key; a routine step stays silent (no
//   adoption, polling, gap, stamp, relink or mark, and its result only drops
//   its connection).
//
// The helper logs with the program's log (level 3, tag "TessalyPad") under
// "<class>::<operation>".
//
// Everything here runs on the GUI thread.
#pragma once

#include "services/accounts/AccountAbstract.h"

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

class KTXAction;
class KTXServiceInstance;
class QObject;

// Where the service keys find accounts and live instances and ask for
// relinks. The program's directory is the account manager (AccountMgr);
// tests install their own with KTXServiceActionSupport::SetDirectoryForTesting.
class KTXServiceDirectory
{
public:
    virtual ~KTXServiceDirectory();
    // As AccountMgr's operations of the same names.
    virtual AccountAbstract* FindAccount(AccountType type, const QString& uniqueId) const = 0;
    virtual KTXServiceInstance* FindServiceInstance(AccountType type, const QString& uniqueId) const = 0;
    virtual QList<AccountAbstract*> GetAccountsOfType(AccountType type) const = 0;
    virtual void DoLinkNewAccount(AccountType type, const QVariant& lastQuery, const QString& uniqueId,
                                  AccountAbstract* account) = 0;
    virtual void DoRelinkAccount(AccountType type, const QVariant& lastQuery, const QString& uniqueId,
                                 AccountAbstract* account) = 0;
    // Calls changed (on the GUI thread, before any repost) whenever an
    // account was linked, relinked or updated, until context goes (or the
    // connection is dropped). The base watches nothing.
    virtual QMetaObject::Connection watchAccountUpdates(QObject* context,
                                                        std::function<void(AccountType, const QString&)> changed);
};

// One class's constants. Texts are logged as they stand; a null text is
// not logged (and, for instanceNotFound, nothing is shown either).
struct KTXServiceActionConstants
{
    AccountType type;
    // The class name that qualifies every log line ("KA_Twitch").
    const char* className;
    // Logged when a request finds no live instance ("Can't find Twitch
    // instance according account!").
    const char* instanceNotFound;
    // The error that asks for a fresh sign-in (204, 89, 1234); 0 for none.
    // 1235 (KTXServiceResult::kUnreachableAtLink) always relinks from the
    // stored tokens, unless relinksUnreachable is false.
    int freshLoginError;
    // Logged before a fresh sign-in and before a relink from stored tokens.
    const char* relinkFreshText;
    const char* relinkUnreachableText;
    // Logged with the number for any other error ("Got Twitch error %d").
    const char* errorFormat;
    // Logged (with the alert) when a relink finds no account.
    const char* accountNotFound;
    // Whether a relink without account manager logs "Did not get
    // accountMgr" (the Twitter classes return silently).
    bool logsMissingAccountMgr = true;
    // Whether 1235 relinks at all (false for TipeeeStream).
    bool relinksUnreachable = true;
    // The identifier of the class's viewers kind; null when it has none.
    const char* viewersKind = nullptr;
    // Viewers: the account must exist too (not only the instance), and the
    // repeater's data is the account's unique id (KA_Twitch); otherwise an
    // invalid QVariant.
    bool viewersUseAccountId = false;
};

// The minimum gap of one request: 0 for none. refusalFormat takes the
// whole gap in seconds as its one number ("Can't tweet in next %dsecs!").
struct KTXServiceGap
{
    qint64 gapMs = 0;
    const char* refusalFormat = nullptr;
};

// One request's wiring: the operation that logs (the request function's
// name, "postTwitchChatMessage"), the instance's result signal and the
// action's result slot as SIGNAL() and SLOT() texts, its gap, and whether a
// missing instance shows the alert (KA_Mixer::slowMode only logs).
struct KTXServiceRequest
{
    const char* operation;
    const char* signal;
    const char* slot;
    KTXServiceGap gap = {};
    bool alertWhenNoInstance = true;
};

// What a result came to (handleResult).
enum class KTXServiceOutcome
{
    RoutineStep, // a routine step: the connection is dropped, nothing else
    Relinking,   // relink started (or failed and logged); no mark shown
    Failed,      // another error: logged and the alert shown
    Succeeded,   // 0: stamped where asked; the caller shows success or sets a state
};

class KTXServiceActionSupport
{
public:
    // action: the key action (the helper reads its identifier, routine flag
    // and key); receiver: the same object as QObject, which owns the result
    // slots; accountId: the class's own accountId member, read at every step.
    // All three must outlive the helper (they are members of one object);
    // the constants are copied.
    KTXServiceActionSupport(KTXAction* action, QObject* receiver, const QString& accountId,
                            const KTXServiceActionConstants& constants);
    ~KTXServiceActionSupport();
    KTXServiceActionSupport(const KTXServiceActionSupport&) = delete;
    KTXServiceActionSupport& operator=(const KTXServiceActionSupport&) = delete;

    // --- Clock and seams (process-wide) ---------------------------------------

    // Wall-clock milliseconds since the epoch (QDateTime), or the test's
    // clock while one is set.
    static qint64 now();
    // Replaces the clock; an empty function restores the wall clock.
    static void SetClockForTesting(std::function<qint64()> clock);
    // The directory in use: the test's lookup while one is set, else the
    // account manager. Null means "no account manager": every operation then
    // ends at once.
    static KTXServiceDirectory* directory();
    // Replaces the directory lookup (it may return null); an empty function
    // restores the account manager.
    static void SetDirectoryForTesting(std::function<KTXServiceDirectory*()> lookup);

    // --- Settings readers -------------------------------------------------------

    // The value of key when it is a JSON string, else fallback.
    static QString readString(const nlohmann::json& settings, const char* key, const QString& fallback);
    // The value of key when it is a JSON integer (signed or unsigned, within
    // int), else fallback.
    static int readInt(const nlohmann::json& settings, const char* key, int fallback);

    // --- Lookups ------------------------------------------------------------------

    const KTXServiceActionConstants& constants() const { return mConstants; }
    // The account of accountId, or null (also without account manager).
    AccountAbstract* account() const;
    // Its live instance, or null (also for an empty id).
    KTXServiceInstance* instance() const;
    // The action runs as a routine step (its flag is set and its
    // canRunInRoutine answers true).
    bool isRoutineStep() const;
    // The action's identifier equals uuid.
    bool isKind(const char* uuid) const;

    // --- Showing ------------------------------------------------------------------

    // Logs one line under "<class>::<operation>" (printf format).
    void log(const char* operation, const char* format, ...) const
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    // The success mark (failed false) or the alert mark on the key; nothing
    // for a routine step or an action on no shown page.
    void showResult(bool failed) const;
    // Sets the state through the grid model that shows the action (stored,
    // profile saved, key sent again); nothing when no model shows it.
    void setState(unsigned int state) const;
    // Renders and sends the key again when a model shows it.
    void refreshKey() const;

    // --- Adoption (prepareForDisplay) -----------------------------------------------

    // The common prepareForDisplay: nothing for a routine step or without
    // account manager; with an account id, withAccount runs (may be empty:
    // the viewer classes start their polling there); without one, adopt runs
    // with the unique id of the only account of the type (nothing with none
    // or several). Returns true when adopt ran.
    bool prepareForDisplay(const std::function<void(const QString&)>& adopt,
                           const std::function<void()>& withAccount = {}) const;

    // --- Requests -------------------------------------------------------------------

    // Steps before a request leaves: finds the live instance (without one:
    // silent for a routine step, else logs instanceNotFound under
    // request.operation and shows the alert unless told not to); checks the
    // gap unless it is 0 or this is a routine step (inside it: logs the
    // refusal with the whole gap in seconds, shows the alert and leaves the
    // stamp); stamps the instance with now() (not for a routine step or a
    // request without gap); connects request.signal to request.slot once
    // and counts one result awaited on it; and lets the request relink once
    // more (mayRelink). Returns the instance to call, or null when nothing
    // must be sent. A request sent again for the same press (a retry while
    // a connection is made) goes to instance() directly, not through here.
    KTXServiceInstance* beginRequest(const KTXServiceRequest& request) const;
    // The gap test alone: true (refused, logged, alert shown) when the
    // instance's stamp is a long long and now() minus it is below gap.gapMs.
    bool refusedByGap(KTXServiceInstance* instance, const char* operation, const KTXServiceGap& gap) const;
    // Sets the instance's "timestamp" to now(); nothing for null.
    static void stamp(KTXServiceInstance* instance);
    // The instance's stamp, or -1 when it has none (or one of another type).
    static qint64 stampOf(const KTXServiceInstance* instance);
    // Connects the live instance's signal to the action's slot once
    // (KTXSafeConnect::Reconnect) and counts one more result awaited on the
    // pair; false without instance or when refused. While the pair is held
    // (until its last awaited result is dropped), a new live instance of the
    // account (a fresh sign-in replaces it before the failed request is
    // posted again) gets the same connection and count, so the reposted
    // request's result still reaches the key.
    bool connectResult(KTXServiceInstance* instance, const char* signal, const char* slot) const;
    // One awaited result of that pair came (or will not): counts it off, and
    // with the last one disconnects exactly that pair from the live instance
    // (when found) and stops holding it.
    void dropResult(const char* signal, const char* slot) const;
    // Whether a pair is held on a live instance: a request's result is still
    // to come. An action kept after its page went (KTXKeyRequestKeeper) is
    // let go when the last pair is dropped.
    bool awaitsResult() const;
    // The live instance to send a request to again for the same press (a
    // retry while the service makes its connection): the held pairs follow
    // it when it is another one, the pair is held, and no further result is
    // counted. Null without instance.
    KTXServiceInstance* resendTarget(const char* signal, const char* slot) const;
    // Whether the result now handled may relink the account: true (and noted)
    // the first time since the last beginRequest; afterwards false, the
    // reposted request having met the refusal again.
    bool mayRelink() const;

    // --- Results ----------------------------------------------------------------

    // The common handling of a result, steps 1 to 5: keeps the connection
    // only when keepForRelink is true (false for a text request whose last
    // text is empty: its relink still runs, but no result comes back), this
    // is no routine step, errNo is the fresh-login error or 1235 (while
    // relinksUnreachable) and the request may still relink (mayRelink), else
    // drops it; a
    // routine step ends there; the fresh-login error logs relinkFreshText and
    // relinks with a fresh sign-in, 1235 logs relinkUnreachableText and
    // relinks from the stored tokens (both with lastRequest, no mark); either
    // of them after the request's relink logs that the refusal came again
    // and shows the alert (Failed); any
    // other error logs errorFormat (when the class has one) and shows the
    // alert; 0 stamps the instance when stampOnSuccess. All logs go under
    // operation (the result slot's name).
    KTXServiceOutcome handleResult(const char* operation, int errNo, const QVariant& lastRequest, const char* signal,
                                   const char* slot, bool stampOnSuccess, bool keepForRelink = true) const;
    // RelinkAfterAuthenticationError: without account manager logs "Did
    // not get accountMgr" (when the class does); without account logs
    // accountNotFound and shows the alert; otherwise DoLinkNewAccount
    // (freshLogin) or DoRelinkAccount with the type, lastRequest, the
    // account's unique id and the account. Logs under
    // "<class>::RelinkAfterAuthenticationError".
    void relink(const QVariant& lastRequest, bool freshLogin) const;

    // --- Viewer count -----------------------------------------------------------

    // The count last reported; -1 before the first report or after a failed
    // query.
    int viewers() const
    {
        return mViewers;
    }
    // The action is the class's viewers kind.
    bool isViewersKind() const;
    // For the viewers kind: finds the instance (and, where the class asks,
    // the account), connects viewersQueried(int,QString) to the receiver's
    // onViewersQueried(int,QString) once and registers the action with the
    // "viewers" repeater (10000 ms, data as the constants say). Nothing for
    // other kinds or without instance.
    void startViewersPolling() const;
    // For the viewers kind: unregisters the action from the "viewers"
    // repeater of accountId's instance and drops the viewersQueried
    // connection; nothing without instance.
    void stopViewersPolling() const;
    // The body of onViewersQueried: stores the count (also -1) and renders
    // the key again.
    void viewersQueried(int numOfViewers);
    // The body of customTitle: for the keypad's picture of a viewers key with
    // a count of 0 or more, the count in decimal (true); otherwise false, so
    // the stored title shows (always in the key editor).
    bool customTitle(std::string& title, bool forDevice) const;
    // The body of SetAccountId for the viewer classes: nothing when id
    // equals accountId; otherwise stopViewersPolling, then assign(id) (the
    // class sets its member), then startViewersPolling. Returns whether it
    // changed.
    bool changeAccount(const QString& id, const std::function<void(const QString&)>& assign) const;

    // Logs (under operation) that the request met the refusal again after
    // its relink; the caller shows the alert.
    void logRefusedAgain(const char* operation) const;

private:
    // A result pair connected and not dropped yet, with the results still
    // awaited on it.
    struct Held
    {
        QByteArray signal;
        QByteArray slot;
        int awaited;
    };

    // An account update: moves the held result pairs to the account's
    // current live instance when it is another one.
    void followInstance(AccountType type, const QString& uniqueId) const;
    // Connects the pair on the instance and starts holding it with no
    // result awaited (when not held yet); null when it cannot.
    Held* hold(KTXServiceInstance* instance, const char* signal, const char* slot) const;

    KTXAction* mAction;
    QObject* mReceiver;
    const QString& mAccountId;
    const KTXServiceActionConstants mConstants;
    int mViewers = -1;
    // The held result pairs, the instance they are connected on, and the
    // watch of account updates (made with the first).
    mutable QList<Held> mHeld;
    mutable QPointer<KTXServiceInstance> mHeldOn;
    mutable QMetaObject::Connection mUpdates;
    // The current request has relinked its account.
    mutable bool mRelinked = false;
};
