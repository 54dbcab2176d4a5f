// The property form of the OBS Studio audio-mixer key ("obs.mixeraudio"):
// besides the common widgets of every form it has two rows, "Collection:"
// and "Source:", each with a drop-down list, and a warning line while OBS
// Studio is not running.
//
// The lists come from the OBS plugin over the OBS channel: the scene
// collections (asked for whenever the form opens, also while OBS is not
// found running), then all sources of the chosen collection, cut down to
// the source types that carry audio. A collection reply keeps the stored
// collection when OBS lists it and otherwise takes OBS's current one; a
// source reply keeps the stored source when the list has it and otherwise
// takes the first one (an empty list keeps the stored source), stores the
// scene and type of the first entry of that name and saves. Replies carry no
// request identity: every reply is handled, and the last one decides.
//
// OBS ending empties both lists to a disabled "None" and shows the warning;
// OBS starting again asks for the lists. The list slots do nothing while
// the form refills its lists (syncing).
//
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

#include <QMetaObject>
#include <QString>
#include <QStringList>

class KA_OBS;
class KTXComboBox;
class QHBoxLayout;
class QLabel;

// The widgets of the form: the common set (its content row is the
// collection row, captioned by lb_text1), the source row below it and the
// warning line.
struct Form10Ui : FormCommonUi
{
    QHBoxLayout* captionRow2 = nullptr;
    QLabel* lb_text2 = nullptr; // "Source:"
    KTXComboBox* cb_collections = nullptr;
    QHBoxLayout* sourceRow = nullptr;
    QLabel* le_titleSpacing_5 = nullptr;
    KTXComboBox* cb_source = nullptr;
    QLabel* lb_LaunchOBSWarning = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi();
};

class Form10 : public DetailViewForm
{
    Q_OBJECT

public:
    Form10(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    ~Form10() override;

    const Form10Ui& ui() const { return *mUi; }
    bool isSyncing() const { return syncing; }
    bool isProgramRunning() const { return programRunning; }

public slots:
    // The shared body; then the lists are asked for again.
    void onClickFeatureButton(ClickLabel* clb, QMouseEvent* e);

    // The user's picks.
    void onCollectionIndexChanged(QString str);
    void onSourceIndexChanged(QString str);

    // The OBS plugin's replies and OBS starting or ending.
    void onOBS_SCListUpdate(QStringList inList, QString inCollectionName);
    void onOBS_SourceListUpdate(QStringList sceneNameList, QStringList srcList, QStringList srcIdList, QString errStr);
    void onOBS_Started();
    void onOBS_Terminated();

private:
    void UpdateLaunchWarning();
    // With the flag, empties the list and gives it the single entry "None"
    // (no data), selected; in any case disables the list.
    void SetNoneEntry(KTXComboBox* box, bool withNone);
    void requestCollections();

    KA_OBS* obsAction() const;

    Form10Ui* mUi;
    bool syncing = false;
    bool programRunning = false;
    QMetaObject::Connection mStartedConnection;
    QMetaObject::Connection mTerminatedConnection;
};
