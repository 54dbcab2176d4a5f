// A multi-action routine ("multiactions.routine"): on the key's release it
// runs its steps one after the other (a delay step makes it wait), shows the
// progress on the key and the success mark at the end; a press while it runs
// cancels it.
//
// The "Routine" setting lists the steps as {"UUID", "Settings"} items; only
// kinds that can run in a routine become live steps (the open and website
// actions, the delay, chat messages and posts of the streaming services).
// The routine owns its live steps, builds them anew on prepareForDisplay
// after its settings changed, and deletes them with itself; a page switch
// deletes the routine, which ends a run under way.
//
// GUI thread only; the step timer is a single-shot Qt timer of the action.
#pragma once

#include "actions/KTXAction.h"

#include <QObject>
#include <QTimer>

#include <string>
#include <vector>

inline constexpr char kMultiActionsRoutineUUID[] = "com.korvain.tessalypad.multiactions.routine";

class KA_MultiActions : public QObject, public KTXAction
{
    Q_OBJECT

public:
    enum State
    {
        kIdle = 0,
        kRunning = 1,
        kCancelled = 2, // a press stopped the run; the release that follows makes it idle
    };

    KA_MultiActions(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    ~KA_MultiActions() override;

    // Builds the steps (BuildRoutine); the caller's mask is not touched.
    void prepareForDisplay(KTXBridgeMask& mask) override;
    bool ProcessKeyDown() override;
    bool ProcessKeyUp() override;
    // At least one live step.
    bool isConfigured() const override;
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    // Builds the live steps from the routine unless built since the last
    // change, and starts the bridges the steps need.
    void BuildRoutine();
    // The live steps as {"UUID", "Settings"} items, in order.
    nlohmann::json RoutineToJson() const;
    // Appends the routine-capable actions of a profile page, row by row, to
    // the steps; the routine becomes all steps.
    void ImportRoutineFromProfile(const std::string& profileUUID);

    // Editing of the routine's items (the live steps are built again on the
    // next prepareForDisplay). The record is read, not taken over.
    void InsertRoutineStep(const KTXProfileActionSettings* record, int index);
    void SetRoutineStep(const KTXProfileActionSettings* record, int index);
    void RemoveRoutineStep(int index);
    void ClearRoutine();
    // A new record of the item (identifier, settings); null for an item
    // without "Settings" or identifier, or an index outside the routine.
    KTXProfileActionSettings* GetRoutineStepRecord(int index) const;
    std::vector<KTXProfileActionSettings*> GetRoutineStepRecords() const;
    static void DeleteRecords(std::vector<KTXProfileActionSettings*>& records);
    // Stops a run: idle, or cancelled.
    void StopRoutine(bool cancelled);

    int GetState() const { return mState; }
    const std::vector<KTXAction*>& GetSteps() const { return mSteps; }
    const nlohmann::json& GetRoutine() const { return mRoutine; }

private slots:
    void onRoutineNextStep();

private:
    void DeleteSteps();

    QTimer mTimer; // single-shot
    int mState = kIdle;
    int mStepIndex = 0;
    bool mBuilt = false;
    // Grows whenever the steps are rebuilt or a run stops, so that a step
    // call that did either is noticed.
    unsigned mRunGeneration = 0;
    std::vector<KTXAction*> mSteps; // owned
    nlohmann::json mRoutine;        // the "Routine" items; null at first
};
