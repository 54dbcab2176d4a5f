// A key of the capture application Rekordo Vue ("rekordovue.*"): switch to a
// scene, start or stop recording or streaming, switch the live commentary,
// take a screenshot, save the last seconds of the replay buffer (Backsnap).
//
// The key reaches the application only through the RekordoVueSync bridge.
// Two-state kinds show state 0 while the application is in the state the
// key names and 1 otherwise; the state changes only when the bridge reports
// (its signals arrive queued from the library's thread), never on a press.
// A press that the application refuses shows the alert.
//
// GUI thread only; owned by its grid model like every action.
#pragma once

#include "actions/KTXAction.h"

#include <QObject>

class KA_RekordoVue : public QObject, public KTXAction
{
    Q_OBJECT

public:
    KA_RekordoVue(const KTXPluginAction* definition, KTXProfileActionSettings* record);

    bool advancesStateOnKeyUp() const override { return false; }
    void prepareForDisplay(KTXBridgeMask& mask) override;
    bool ProcessKeyDown() override;
    // The bridge exists and the capture application runs.
    bool isConfigured() const override;
    // "actionIdx": the scene index, or the Backsnap length by the table of
    // saveBacksnapRec_actionIdx2recTimeSec.
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    int GetActionIndex() const { return mActionIdx; }
    void SetActionIndex(int index) { mActionIdx = index; }

    // Seconds of the replay buffer a Backsnap key saves for an index: 15,
    // 30, 45, 60, 120, 300, 600, 1200, 1800 for 0 to 8; any other index
    // (a negative one too) is logged and gives 15.
    static uint saveBacksnapRec_actionIdx2recTimeSec(uint actionIdx);

    // State 0 when active, 1 when not; on a shown page the key is sent again.
    void SetActiveState(bool active);

public slots:
    void onSceneChanged(uint currentSceneIdx);
    void onUpdateFunctionState(bool isActive);
    void onRekordoVueStopped();

private:
    enum class Kind
    {
        Unknown,
        Scene,
        Record,
        Stream,
        LiveCommentary,
        Screenshot,
        Backsnap,
    };

    Kind mKind;
    int mActionIdx = 0;
};
