// A delay ("multiactions.delay"). As a step of a multi-action routine it
// only gives the routine's wait: its value in milliseconds (at least 100).
// On a key of its own it counts its value in seconds down on the key with
// an animation, then plays the done sound and shows the success mark; a
// press while it counts cancels it.
//
// The done sound and the animation's frames are shared by every delay of
// the process, loaded by the first prepareForDisplay and kept until the
// process ends. A key of its own needs an animation of at least two frames.
//
// GUI thread only; both timers are single-shot Qt timers of the action.
#pragma once

#include "actions/KTXAction.h"

#include <QObject>
#include <QTimer>

inline constexpr char kMultiActionsDelayUUID[] = "com.korvain.tessalypad.multiactions.delay";

class KA_MultiActionsDelay : public QObject, public KTXAction
{
    Q_OBJECT

public:
    enum State
    {
        kIdle = 0,
        kRunning = 1,
        kCancelled = 2,
    };
    // The longest delay a key of its own can count: its milliseconds must
    // fit a timer.
    static constexpr int kMaxOwnKeySeconds = 2147483;

    KA_MultiActionsDelay(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    ~KA_MultiActionsDelay() override;

    // Loads the shared sound and animation once; the mask is not touched.
    void prepareForDisplay(KTXBridgeMask& mask) override;
    // While counting on its own key: the animation frame and the time left
    // ("m:ss").
    bool customTitle(std::string& title, bool forDevice) const override;
    bool customImage(QPixmap& image, bool forDevice) const override;
    bool ProcessKeyDown() override;
    bool ProcessKeyUp() override;
    // A delay above 0; on a key of its own, one a timer can count and an
    // animation of at least two frames.
    bool isConfigured() const override;
    bool canRunInRoutine() const override;
    // "delay": a JSON integer, 0 when absent or of another type.
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    // What the delay form reads and writes.
    int GetDelay() const { return mDelay; }
    void SetDelay(int delay) { mDelay = delay; }
    int GetState() const { return mState; }

private slots:
    void onAnimationNextStep();
    void onDelayFired();

private:
    bool isRunningOnOwnKey() const;

    int mDelay = 0;
    QTimer mAnimationTimer; // single-shot
    QTimer mDelayTimer;     // single-shot
    int mState = kIdle;
    int mFrameIndex = 0;
};
