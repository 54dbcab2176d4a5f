// The Streamlabs client of one account (account type 4): links the account
// over OAuth 2 (stored tokens or a sign-in in a window of 650 x 700), reads
// its identity ("user") and then its socket token ("socket/token"), with
// which its connection opens the hidden alert-socket page; and sends the
// alert requests of the Streamlabs keys and the property form. A
// linking-only instance (a new account's sign-in) reads the identity alone
// and hands it to the account's live instance, which the account manager
// makes next and which links from the same tokens: one link of an account
// asks for each once.
//
// Every request answers with its result signal: 0 success, -1 failure (a
// transport error, or a reply that is not {"success": true}), 1235 when the
// client has no connection but the service's host can be found (the caller
// then relinks the account). The on/off results carry the value asked for.
// Requests go out one at a time: one made while another is under way (the
// link's identity and socket token at a start included) waits for it, eight
// at most, each for 20 s at most (KTXOAuthRequestor's deadline); one more,
// or one that waited longer, fails with -1 without being sent. Once the
// account was removed, the requests in line and those made later fail with
// -1 unsent. A request whose connection closed before the answer is not sent
// again: it fails with -1.
// The alert-profile query answers with both alertProfileList signals; the
// form reads the cached list through requestAlertProfileList.
//
// Requests go to the service's interface version 2.0 ("/api/v2.0/...") with
// the token in the header "Authorization: Bearer <token>" (the placeholder
// "6284" while there is none), never in the body or the address; the POST
// bodies are form-encoded fields.
// Reply traces ("Streamlabs RESP") go to the log with the access token and
// the socket token masked and e-mail addresses shortened.
//
// Lives on the GUI thread; deleting it deletes the sign-in window, the
// connection and its socket page.
#pragma once

#include "services/base/KTXOAuthServiceInstance.h"

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class KTXStreamlabsConnection;

class KTXStreamlabs : public KTXOAuthServiceInstance
{
    Q_OBJECT

public:
    enum RequestType
    {
        kLink = 1971,
        kUser = 1972,
        kTriggerAlert = 1973,
        kSkipAlerts = 1974,
        kMuteAlerts = 1975,
        kPauseAlerts = 1976,
        kRollCredits = 1977,
        kEmptyJar = 1978,
        kAlertProfiles = 1979,
        kActivateAlertProfile = 1980,
        kSpinWheel = 1981,
        kMediaSharing = 1982,
        kSocketToken = 1983,
    };

    explicit KTXStreamlabs(bool linkingOnly);
    ~KTXStreamlabs() override;

    void linkAccount(const QVariant& lastQuery, KTXAccountsSettingsMap settings, KTXAccountsSettingsMap credentials,
                     bool freshLogin) override;
    // Nothing is sent again after a relink.
    void RepostLastMessage(const QVariant& lastMessage) override;
    // Closes the alert-socket page (none opens again) and fails the
    // requests waiting in line.
    void accountRemoved() override;

    // The requests of the keys; each answers with its result signal.
    void triggerAlert(const QString& message, const QVariant& lastQuery);
    void skipAlerts(const QVariant& lastQuery);
    void muteAlerts(bool mute, const QVariant& lastQuery);
    void pauseAlerts(bool pause, const QVariant& lastQuery);
    void showMediaSharingAlerts(bool show, const QVariant& lastQuery);
    void rollCredits(const QVariant& lastQuery);
    void emptyJar(const QVariant& lastQuery);
    void spinWheel(const QVariant& lastQuery);
    void activateAlertProfile(int profileId, const QVariant& lastQuery);
    // Asks for the alert profiles (the cache is emptied first).
    void queryAlertProfiles(const QVariant& lastQuery);
    // For the property form: the cached profiles at once through the
    // account-id form of alertProfileList, or a fresh query when forced or
    // when nothing is cached.
    void requestAlertProfileList(const QString& accountId, bool force);

    // The steps of the link after the sign-in (types 1972 and 1983).
    void queryUser(const QVariant& lastQuery, const QVariantMap& extras, int type);
    void querySocketToken(const QVariant& lastQuery, const QVariantMap& extras, int type);

    // The cached profiles: maps of "name", "description", "id" and "active".
    const QVariantList& alertProfiles() const { return mAlertProfiles; }
    QString userId() const { return mUserId; }
    QString socketToken() const { return mSocketToken; }
    KTXStreamlabsConnection* streamlabsConnection() const;

    // A reply body as the trace shows it: the link's reply (the access
    // token) masked whole, "socket_token", "access_token" and
    // "refresh_token" masked.
    static QByteArray tracedReply(int type, const QByteArray& data);

signals:
    void alertTriggered(int errNo, QVariant lastQuery);
    void alertsSkipping(int errNo, QVariant lastQuery);
    void alertsMuted(int errNo, bool muted, QVariant lastQuery);
    void alertsPaused(int errNo, bool paused, QVariant lastQuery);
    void alertsMediaSharing(int errNo, bool shown, QVariant lastQuery);
    void creditRolling(int errNo, QVariant lastQuery);
    void jarEmptied(int errNo, QVariant lastQuery);
    void spinWheel(int errNo, QVariant lastQuery);
    void alertProfileList(int errNo, QVariantList profiles, QVariant lastQuery);
    void alertProfileActivated(int errNo, QVariant lastQuery);
    void alertProfileList(QString accountId, QVariantList profiles);
    void socketAlertsMuted(bool muted);
    void socketAlertsPaused(bool paused);

public slots:
    void onRequestFinished(QNetworkReply::NetworkError error, QByteArray data, QVariantMap extras,
                           QVariant refCon) override;

private slots:
    void onSocketPauseQueue(bool inPause);
    void onSocketVolumeMute(bool inMute);

protected:
    KTXOAuthConnection* createConnection() override;

private:
    // A request made while there is no connection: once the API host lookup
    // has answered (on this instance's thread, never after it is gone),
    // answer gets -1 when the host was not found, else 1235; or resend runs
    // when a link made the connection meanwhile.
    void withoutConnection(const std::function<void()>& resend, const std::function<void(int)>& answer) const;
    // The address of a request path of the service's interface.
    QUrl requestUrl(const QString& path) const;
    // The headers with the placeholder token in "Authorization".
    QVariantMap placeholderHeaders(QVariantMap headers) const;
    // Sends one of the POST requests (types 1973 to 1982 but 1979).
    void post(int type, const QString& path, const QVariant& lastQuery, const QByteArray& fields = QByteArray(),
              const QVariant& option = QVariant());
    void get(int type, const QString& path, const QVariant& lastQuery, const QVariantMap* extras);
    // Emits the result signal of a request type.
    void emitResult(int type, int errNo, const QVariant& lastQuery, bool option);
    // The link's tokens are in place: the identity comes next, from the
    // service, or from the linking-only instance that has just read it for
    // the same tokens.
    void onLinked(const QVariant& lastQuery);
    void onUser(const QByteArray& data, const QVariant& lastQuery);
    // The link's identity (mUserId and the display name) is known: the
    // account's settings are made, and a live instance asks for the socket
    // token, a linking-only one leaves its identity to the live instance.
    // linkingSucceeded, or linkingFailed without a display name or tokens.
    void acceptIdentity(const QString& displayName, const QVariant& lastQuery);
    void onAlertProfiles(const QByteArray& data, const QVariant& lastQuery);
    void onSocketToken(const QByteArray& data);

    QVariantList mAlertProfiles;
    QString mUserId;
    QString mSocketToken;
};
