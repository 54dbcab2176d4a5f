// The property form of the OBS Studio scene and source keys and of the
// Streamlabs OBS scene, source and audio-mixer keys: besides the common
// widgets of every form it has three rows, "Collection:", "Scene:" and
// "Source:", each with a drop-down list, and a warning line while the
// streaming program is not running. A scene key shows no source row, the
// Streamlabs OBS mixer key no scene row.
//
// OBS Studio: the lists come from the OBS plugin as a chain of replies on
// the OBS channel (collections, then the scenes of the chosen collection,
// then the sources of the chosen scene). Each reply fills its list, keeps
// the stored name when the list has it and otherwise takes OBS's current
// collection or the first entry; the profile is saved at the end of the
// chain. Replies carry no request identity: every reply is handled, and the
// replies to the newest requests, which come last, leave the lists and the
// key on the newest choice. A source reply with an error text only fills
// its list: the stored source stays as it is and nothing is saved.
//
// Streamlabs OBS: the lists are read at once from what the connection last
// learned, matched by id (a mixer source by its source id with an empty
// scene-item id), missing ids replaced by the active or first collection
// and the first scene and source, and saved at once. While the connection
// knows no collection at all (its lists have not come), the key's source
// stays as it is.
//
// A pick made by the user stores the entry and runs the chain from there;
// the list slots do nothing while the form refills its lists (syncing).
//
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <string>

class KA_OBS;
class KA_StreamlabsOBS;
class KTXComboBox;
class QLabel;

// The widgets of the form: the common set (its content row is the
// collection row, captioned by lb_text1), the scene and source rows below
// it and the warning line.
struct Form6Ui : FormCommonUi
{
    QHBoxLayout* captionRow2 = nullptr;
    QLabel* lb_text2 = nullptr; // "Scene:"
    QHBoxLayout* captionRow3 = nullptr;
    QLabel* lb_text3 = nullptr; // "Source:"
    KTXComboBox* cb_collections = nullptr;
    QHBoxLayout* sceneRow = nullptr;
    QLabel* le_titleSpacing_4 = nullptr;
    KTXComboBox* cb_scene = nullptr;
    QHBoxLayout* sourceRow = nullptr;
    QLabel* le_titleSpacing_5 = nullptr;
    KTXComboBox* cb_source = nullptr;
    QLabel* lb_LaunchOBSWarning = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi();
};

class Form6 : public DetailViewForm
{
    Q_OBJECT

public:
    Form6(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    ~Form6() override;

    const Form6Ui& ui() const { return *mUi; }
    bool isSyncing() const { return syncing; }
    bool isProgramRunning() const { return programRunning; }

public slots:
    // The shared bodies; a state dot also reads the lists again, and the
    // refresh button first asks for a Streamlabs OBS connection when there
    // is none.
    void onClickFeatureButton(ClickLabel* clb, QMouseEvent* e);
    void onClickRefreshButton();

    // The user's picks.
    void onCollectionIndexChanged(QString str);
    void onSceneIndexChanged(QString str);
    void onSourceIndexChanged(QString str);

    // The OBS plugin's replies.
    void onOBS_SCListUpdate(QStringList inList, QString inCollectionName);
    void onOBS_SceneListUpdate(QStringList list, QString selectedScene);
    void onOBS_SourceListUpdate(QStringList sceneNameList, QStringList srcList, QStringList srcIdList, QString errStr);
    void onOBS_Started();
    void onOBS_Terminated();

    // Streamlabs OBS.
    void OnStreamlabsSchemaUpdate();
    void OnStreamlabsOBSTerminated();

private:
    // OBS Studio: asks for the collections (the replies do the rest).
    // Streamlabs OBS: fills every list from the connection's data, stores
    // the replacements and saves.
    void syncContent();
    void UpdateLaunchWarning();
    void UpdateRowVisibility();
    // With the flag, appends "None" (no data) and selects the first entry;
    // in any case disables the list.
    void SetNoneEntry(KTXComboBox* box, bool withNone);
    // The list holds only a disabled "None".
    void showOnlyNone(KTXComboBox* box);

    KA_OBS* obsAction() const;
    KA_StreamlabsOBS* streamlabsAction() const;
    std::string kind() const;

    Form6Ui* mUi;
    bool syncing = false;
    bool programRunning = false;
    bool isStreamlabsOBS = false;
    QMetaObject::Connection mStartedConnection;
    QMetaObject::Connection mTerminatedConnection;
};
