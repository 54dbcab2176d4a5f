// A TipeeeStream scene-element key ("com.korvain.tessalypad.tipeeestream.
// sceneelement"): shows or hides one element (sourceId) of one scene
// (sceneId) of a linked TipeeeStream account (type 6), through the scene
// relay TipeeeStreamSync, which keeps one scene connection per TipeeeStream
// user, opened with the account's API key.
//
// Two states: 0 the element is shown, 1 it is hidden. A press asks for the
// opposite of the state; the state changes only when the scene connection
// reports the element (OnSceneUpdated), on the shown page through the grid
// model, on no shown page in the key's record only. A press whose trigger
// did not go out (the scene socket is down) shows the alert. A key takes one press
// per second (its own gap, through the service keys' clock); there is no
// relink.
//
// The key joins the scene connection of its account when its settings are
// read, when it adopts the only account, and whenever the account manager
// reports that account updated; each time it subscribes once to the
// connection's reports, whatever the number of calls.
//
// GUI thread only.
#pragma once

#include "actions/KTXAction.h"
#include "actions/integrations/KTXServiceActionSupport.h"

#include <QObject>
#include <QString>

#include <cstdint>

// The account's "apiKey" credential as text; empty when it has none (or for
// null).
QString GetAccountApiKey(const AccountAbstract* account);

class KA_TipeeeStream : public QObject, public KTXAction
{
    Q_OBJECT

public:
    KA_TipeeeStream(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    ~KA_TipeeeStream() override;

    void prepareForDisplay(KTXBridgeMask& mask) override;
    bool ProcessKeyDown() override;
    bool isConfigured() const override;
    bool advancesStateOnKeyUp() const override { return false; }
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    // Takes the account and joins its scene connection (the old account's
    // subscription stays; reports of other scenes are filtered out).
    void SetAccountId(const QString& id);
    // Opens (or keeps) the scene connection of the account and subscribes
    // to its reports once; false without relay, account manager, a valid
    // account of that id or a connection.
    bool ConnectSceneSocket(const QString& accountUniqueId);

    QString accountId() const { return mAccountId; }
    uint32_t sceneId() const { return mSceneId; }
    uint32_t sourceId() const { return mSourceId; }
    // The property form's choices; nothing else changes.
    void SetSceneId(uint32_t id) { mSceneId = id; }
    void SetSourceId(uint32_t id) { mSourceId = id; }

public slots:
    // A report of the key's own scene and element sets its state (0 shown,
    // 1 hidden); a key without scene or element takes none.
    void OnSceneUpdated(uint sceneId, uint itemId, bool isShown);
    // The trigger of this key's press did not go out (the scene socket was
    // down): the key shows the alert and keeps its state.
    void OnSceneTriggerFailed(uint sceneId, uint itemId);
    void onAccountsDidChange(AccountType inAccountType, QString inAccountUniqueID, QString inAccountName,
                             bool inIsNewAccount);

private:
    QString mAccountId;
    uint32_t mSceneId = 0;
    uint32_t mSourceId = 0;
    // Wall-clock milliseconds of the last accepted press; 0 for none.
    qint64 mLastPressMs = 0;
    // A press went to the relay and its outcome is still to come.
    bool mTriggerPending = false;
    KTXServiceActionSupport mSupport;
};
