// A Streamlabs key ("com.korvain.tessalypad.streamlabs.*"): a test alert
// with its message, pausing and muting the alert queue, showing media-sharing
// alerts, skipping the current alert, rolling the credits, emptying the tip
// jar, spinning the wheel and activating an alert profile, through the live
// Streamlabs instance (KTXStreamlabs) of a linked account (type 4).
//
// The common rules of the service keys come from KTXServiceActionSupport:
// the account and its instance are looked up at every step, one request of
// an account per second whatever the key (the instance's "timestamp"), error
// 1235 relinks the account from its stored tokens, any other error shows the
// alert (no sign-in window ever opens from these keys).
//
// The pause, mute and media-sharing keys have two states (1 = paused, muted,
// shown) that follow the service: a confirmed request sets them, and the
// alert socket's reports set the pause and mute keys without a press. Their
// socket connections move with the account (SetAccountId, setSettings) and
// are made again whenever the page's keys prepare again, so that a new live
// instance of the account (after a fresh sign-in) reaches them too.
//
// GUI thread only.
#pragma once

#include "actions/KTXAction.h"
#include "actions/integrations/KTXServiceActionSupport.h"

#include <QObject>
#include <QString>
#include <QVariant>

class KTXStreamlabs;

class KA_Streamlabs : public QObject, public KTXAction
{
    Q_OBJECT

public:
    KA_Streamlabs(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    ~KA_Streamlabs() override;

    void prepareForDisplay(KTXBridgeMask& mask) override;
    bool ProcessKeyDown() override;
    int alertDurationSeconds() const override { return 5; }
    bool isConfigured() const override;
    bool advancesStateOnKeyUp() const override { return false; }
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    // Moves the socket connections from the old account to this one (the id
    // is not compared with the old one).
    void SetAccountId(const QString& id);
    QString accountId() const { return mAccountId; }
    int activeProfile() const { return mActiveProfile; }
    QString msg() const { return mMsg; }
    // The property form's edits (stored as they are).
    void setActiveProfile(int id) { mActiveProfile = id; }
    void setMsg(const QString& msg) { mMsg = msg; }

    // The requests, one per kind; the flag of the three toggles is the value
    // asked for.
    void queryAlerts();
    void queryPauseAlerts(bool pause);
    void queryMuteAlerts(bool mute);
    void queryShowMediaSharingAlerts(bool show);
    void querySkipAlerts();
    void queryRollCredits();
    void queryEmptyJar();
    void querySpinWheel();
    void queryProfileChange();

    void RelinkAfterAuthenticationError(const QVariant& lastQuery, bool freshLogin);

private slots:
    void onAlertTriggered(int errNo, QVariant lastQuery);
    void onAlertsSkipping(int errNo, QVariant lastQuery);
    void onAlertsMuted(int errNo, bool muted, QVariant lastQuery);
    void onAlertsPaused(int errNo, bool paused, QVariant lastQuery);
    void onAlertsMediaSharing(int errNo, bool shown, QVariant lastQuery);
    void onCreditRolling(int errNo, QVariant lastQuery);
    void onJarEmptied(int errNo, QVariant lastQuery);
    void onSpinWheel(int errNo, QVariant lastQuery);
    void onAlertProfileActivated(int errNo, QVariant lastQuery);
    void onSocketAlertsMuted(bool muted);
    void onSocketAlertsPaused(bool paused);

private:
    // Connects the socket report of this key's kind (mute or pause) from the
    // account's live instance; the other kinds connect nothing.
    void ConnectSocketSignals();
    // Drops both socket reports from the current account's instance.
    void DisconnectSocketSignals();
    // The live Streamlabs instance of the account, or null.
    KTXStreamlabs* streamlabs() const;
    // The steps every request shares; the instance to call, or null.
    KTXStreamlabs* begin(const char* operation, const char* signal, const char* slot);
    // The steps every result shares; true on success.
    bool finish(const char* operation, int errNo, const QVariant& lastQuery, const char* signal, const char* slot);
    // A confirmed or reported toggle: state 1 when on, 0 when off, on the
    // model that shows the key.
    void followToggle(bool on);

    QString mAccountId;
    int mActiveProfile = -1;
    QString mMsg;
    KTXServiceActionSupport mSupport;
};
