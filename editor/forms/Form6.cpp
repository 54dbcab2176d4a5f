/*
 * Builds the property form of the OBS Studio and Streamlabs OBS keys and keeps its three lists,
 * the key's stored choice and the saved profile in step. The two programs part ways in
 * syncContent: for OBS Studio it sends a request, and the replies arrive in slots that fill one
 * list and ask for the next; for Streamlabs OBS it fills the lists in one pass from the
 * connection's data. Both paths share the syncing flag, which makes the pick slots ignore the
 * signals caused by a refill. programRunning has to be set before UpdateLaunchWarning is called,
 * because that method just reads it.
 */
#include "editor/forms/Form6.h"

#include "actions/KTXAction.h"
#include "actions/integrations/KA_OBS.h"
#include "actions/integrations/KA_StreamlabsOBS.h"
#include "bridges/obs/IPC_Thread.h"
#include "bridges/obs/OBS_Sync.h"
#include "bridges/slobs/KTXStreamlabsOBSConnectionManager.h"
#include "editor/DetailView.h"
#include "editor/forms/ObsCollectionList.h"
#include "foundation/DebugLog.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"
#include "gui/KTXComboBox.h"
#include "gui/WidgetStyles.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScopedValueRollback>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QVariantMap>

#include <functional>
#include <string>
#include <utility>
#include <vector>

ORV_DBG_MODULE("Form6")

namespace {

// The constructor compares by this prefix, while the rows and lists are chosen by the whole
// identifiers below.
constexpr char kStreamlabsOBSPrefix[] = "com.korvain.tessalypad.streamlabsobs.";
constexpr char kObsScene[] = "com.korvain.tessalypad.obs.scene";
constexpr char kObsSource[] = "com.korvain.tessalypad.obs.source";
constexpr char kSlobsScene[] = "com.korvain.tessalypad.streamlabsobs.scene";
constexpr char kSlobsSource[] = "com.korvain.tessalypad.streamlabsobs.source";
constexpr char kSlobsMixer[] = "com.korvain.tessalypad.streamlabsobs.mixeraudio";

// Keys of the maps stored as item data. Filling and reading must use the same key, since looking
// up a missing one gives an empty string and no error.
const QString kIdKey = QStringLiteral("IDSTRING");
const QString kNameKey = QStringLiteral("NAMESTRING");
const QString kItemIdKey = QStringLiteral("ITEMIDSTRING");
const QString kSceneNameKey = QStringLiteral("sceneName");
const QString kSourceTypeKey = QStringLiteral("srcId");

QString tr6(const char* text)
{
    return QCoreApplication::translate("Form6", text);
}

// The id travels with the visible name, so two entries of the same name still lead to different
// ids when one of them is picked.
QVariantMap entryData(const std::string& id, const std::string& name)
{
    return {{kIdKey, QString::fromStdString(id)}, {kNameKey, QString::fromStdString(name)}};
}

// Each conversion falls back to an empty value: the "None" entry carries an invalid QVariant,
// which becomes an empty map and then an empty id.
std::string idOf(const QVariant& data, const QString& key)
{
    return data.toMap().value(key).toString().toStdString();
}

} // namespace

void Form6Ui::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("Form6"));
    FormCommonUi::setupUi(form);
    editorEndSpacer->changeSize(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding);

    // Captions: the collection row's is the common lb_text1.
    captionRow2 = formCaptionRow(form, "captionRow2", &lb_text2, "lb_text2");
    captionRow3 = formCaptionRow(form, "captionRow3", &lb_text3, "lb_text3");
    const int captionEnd = verticalLayout_2->indexOf(captionEndSpacer);
    // Both rows go in at the same index, so the one inserted last ends up on top. With the spacer
    // at index 2, the source caption goes to 2 and the scene caption then pushes it to 3, which
    // gives scene, source, spacer.
    verticalLayout_2->insertLayout(captionEnd, captionRow3);
    verticalLayout_2->insertLayout(captionEnd, captionRow2);

    // Lists: the collection list in the common content row, after
    // le_titleSpacing_3.
    cb_collections = formChoiceBox(form, "cb_collections");
    horizontalLayout_2->addWidget(cb_collections);
    sceneRow = formListRow(form, "sceneRow", &le_titleSpacing_4, "le_titleSpacing_4", &cb_scene, "cb_scene");
    sourceRow = formListRow(form, "sourceRow", &le_titleSpacing_5, "le_titleSpacing_5", &cb_source, "cb_source");
    lb_LaunchOBSWarning = formWarningLabel(form, "lb_LaunchOBSWarning");
    const int editorEnd = verticalLayout_4->indexOf(editorEndSpacer);
    // Inserted from bottom to top at one fixed index. The result reads scene, source, warning, end
    // spacer, in the same order as the captions beside it.
    verticalLayout_4->insertWidget(editorEnd, lb_LaunchOBSWarning);
    verticalLayout_4->insertLayout(editorEnd, sourceRow);
    verticalLayout_4->insertLayout(editorEnd, sceneRow);

    retranslateUi();
}

void Form6Ui::retranslateUi()
{
    FormCommonUi::retranslateUi("Form6");
    lb_text1->setText(tr6("Collection:"));
    lb_text2->setText(tr6("Scene:"));
    lb_text3->setText(tr6("Source:"));
    le_titleSpacing_4->setText(QString());
    le_titleSpacing_5->setText(QString());
}

Form6::Form6(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new Form6Ui)
{
    mUi->setupUi(this);
    // Set once and for the form's whole life: it decides which program the form talks to and which
    // of the two casts, obsAction or streamlabsAction, can succeed.
    isStreamlabsOBS = action && QString::fromStdString(action->GetUUID()).startsWith(kStreamlabsOBSPrefix);

    KTXStreamlabsOBSConnectionManager* streamlabs = nullptr;
    if (isStreamlabsOBS) {
        streamlabs = KTXStreamlabsOBSConnectionManager::GetInstance();
        // For Streamlabs OBS "running" means connected, not that a process was found; without a
        // manager it counts as not running.
        programRunning = streamlabs && streamlabs->IsConnected();
    } else {
        std::string path;
        programRunning = KA_OBS::IsProgramRunning(GetObs64ExeName(), &path);
        Settings::SetLastKnownObsPath(QString::fromStdString(path));
    }

    // Leaving here also skips the signal connections below. The widgets exist already, because
    // setupUi has run.
    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare

    mEditedState = action->GetCurrentStateIndex();
    mUi->bind(this, true);
    detailview::setupCommonUi(this, detailview::formHeader(action), true);

    for (QLabel* caption : {mUi->lb_text1, mUi->lb_text2, mUi->lb_text3})
        applyWidgetStyle(caption, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->lb_LaunchOBSWarning, kStyleHintLabel, QString());

    UpdateLaunchWarning();
    // With no program there is nothing to list. The rows are then hidden directly, because
    // syncContent, which does it otherwise, is not called.
    if (programRunning) {
        syncContent();
    } else {
        for (KTXComboBox* box : {mUi->cb_collections, mUi->cb_scene, mUi->cb_source})
            showOnlyNone(box);
        UpdateRowVisibility();
    }

    // The lists report only the user's picks: filling them stores nothing.
    KTXSafeConnect::Connect(mUi->cb_collections, SIGNAL(currentIndexChanged(QString)), this,
                            SLOT(onCollectionIndexChanged(QString)));
    // These strings are matched at run time. A slot whose parameter list is changed still
    // compiles, but no longer connects unless its string is changed as well.
    KTXSafeConnect::Connect(mUi->cb_scene, SIGNAL(currentIndexChanged(QString)), this,
                            SLOT(onSceneIndexChanged(QString)));
    KTXSafeConnect::Connect(mUi->cb_source, SIGNAL(currentIndexChanged(QString)), this,
                            SLOT(onSourceIndexChanged(QString)));
    if (!isStreamlabsOBS) {
        OBS_Sync* relay = OBS_Sync::GetInstance();
        // These two handles are kept because the destructor cuts the connections itself before it
        // frees mUi.
        mStartedConnection = KTXSafeConnect::Connect(relay, SIGNAL(OBS_Started()), this, SLOT(onOBS_Started()));
        mTerminatedConnection =
            KTXSafeConnect::Connect(relay, SIGNAL(OBS_Terminated()), this, SLOT(onOBS_Terminated()));
        IPC_Thread* channel = IPC_Thread::GetInstance();
        KTXSafeConnect::Connect(channel, SIGNAL(onOBS_SCListUpdate(QStringList, QString)), this,
                                SLOT(onOBS_SCListUpdate(QStringList, QString)));
        KTXSafeConnect::Connect(channel, SIGNAL(onOBS_SceneListUpdate(QStringList, QString)), this,
                                SLOT(onOBS_SceneListUpdate(QStringList, QString)));
        KTXSafeConnect::Connect(channel, SIGNAL(onOBS_SourceListUpdate(QStringList, QStringList, QStringList, QString)),
                                this, SLOT(onOBS_SourceListUpdate(QStringList, QStringList, QStringList, QString)));
    } else if (streamlabs) {
        // programRunning does not change through this call; it turns true in the slot of
        // sceneCollectionsSchemaChanged, connected next.
        if (!programRunning)
            streamlabs->ReconnectIfNeeded();
        KTXSafeConnect::Connect(streamlabs, SIGNAL(sceneCollectionsSchemaChanged()), this,
                                SLOT(OnStreamlabsSchemaUpdate()));
        KTXSafeConnect::Connect(streamlabs, SIGNAL(streamlabsOBS_Terminated()), this,
                                SLOT(OnStreamlabsOBSTerminated()));
    }
}

Form6::~Form6()
{
    // Cut first, so that a start or an end of OBS reported from here on cannot reach slots that
    // work on mUi. In a form left bare the handles are empty, and disconnecting them does nothing.
    QObject::disconnect(mStartedConnection);
    QObject::disconnect(mTerminatedConnection);
    delete mUi;
    mUi = nullptr;
}

// At most one of this and streamlabsAction returns an action, because they test the same flag with
// opposite outcomes; the pick slots can therefore try them in turn. A null mAction or an action of
// another class gives null.
KA_OBS* Form6::obsAction() const
{
    return isStreamlabsOBS ? nullptr : dynamic_cast<KA_OBS*>(mAction);
}

KA_StreamlabsOBS* Form6::streamlabsAction() const
{
    return isStreamlabsOBS ? dynamic_cast<KA_StreamlabsOBS*>(mAction) : nullptr;
}

// Without an action the result is empty and matches none of the identifiers above.
std::string Form6::kind() const
{
    return mAction ? mAction->GetUUID() : std::string();
}

void Form6::onClickFeatureButton(ClickLabel* clb, QMouseEvent* e)
{
    DetailViewForm::onClickFeatureButton(clb, e);
    syncContent();
}

void Form6::onClickRefreshButton()
{
    if (isStreamlabsOBS) {
        KTXStreamlabsOBSConnectionManager* streamlabs = KTXStreamlabsOBSConnectionManager::GetInstance();
        if (streamlabs && !streamlabs->IsConnected())
            streamlabs->ReconnectIfNeeded();
    }
    // Closes this form and opens a new one: nothing of it may be used after.
    DetailViewForm::onClickRefreshButton();
}

void Form6::UpdateLaunchWarning()
{
    if (!mUi || !mUi->lb_LaunchOBSWarning)
        return;
    QLabel* warning = mUi->lb_LaunchOBSWarning;
    if (programRunning) {
        warning->hide();
        return;
    }
    // The 32-bit program is looked for just to choose the wording, so no path is asked for.
    if (isStreamlabsOBS)
        warning->setText(tr6("Please launch %1").arg(QStringLiteral("Streamlabs OBS")));
    else if (KA_OBS::IsProgramRunning(GetObs32ExeName(), nullptr))
        warning->setText(tr6("OBS Studio 32-bit is not supported"));
    else
        warning->setText(tr6("Please launch %1").arg(QStringLiteral("OBS Studio")));
    warning->show();
}

// This hides and never shows, so repeated calls change nothing more. The source keys of both
// programs match neither branch and keep all three rows.
void Form6::UpdateRowVisibility()
{
    if (!mUi)
        return;
    const std::string uuid = kind();
    if (uuid == kObsScene || uuid == kSlobsScene) {
        mUi->lb_text3->hide();
        mUi->le_titleSpacing_5->hide();
        mUi->cb_source->hide();
    } else if (uuid == kSlobsMixer) {
        mUi->lb_text2->hide();
        mUi->le_titleSpacing_4->hide();
        mUi->cb_scene->hide();
    }
}

// Index 0 is "None" only if the box was empty before, so callers that pass the flag clear it
// first. The box stays disabled until a later fill enables it.
void Form6::SetNoneEntry(KTXComboBox* box, bool withNone)
{
    if (!box)
        return;
    if (withNone) {
        box->addItem(tr6("None"), QVariant());
        box->setCurrentIndex(0);
    }
    box->setEnabled(false);
}

void Form6::showOnlyNone(KTXComboBox* box)
{
    // Clearing and adding change the current index and so emit signals. Callers hold syncing or,
    // in the constructor, run before the lists are connected.
    box->clear();
    SetNoneEntry(box, true);
}

void Form6::syncContent()
{
    if (!mUi)
        return;
    UpdateRowVisibility();

    if (!isStreamlabsOBS) {
        if (IPC_Thread* channel = IPC_Thread::GetInstance())
            channel->reqSCList();
        return;
    }

    KTXStreamlabsOBSConnectionManager* streamlabs = KTXStreamlabsOBSConnectionManager::GetInstance();
    KA_StreamlabsOBS* key = streamlabsAction();
    if (!streamlabs || !key)
        return;
    // Clearing, adding and selecting move the current index. With syncing set the pick slots
    // return at once; without it they would overwrite the key with passing values and call this
    // method again. The guard puts the earlier value back when the scope is left.
    const QScopedValueRollback<bool> busy(syncing, true);
    KTXComboBox* collections = mUi->cb_collections;
    KTXComboBox* scenes = mUi->cb_scene;
    KTXComboBox* sources = mUi->cb_source;
    collections->clear();
    collections->setEnabled(true);
    scenes->clear();
    scenes->setEnabled(true);

    // Collections.
    const std::vector<StreamlabsOBSSceneCollectionEntry> collectionList = streamlabs->GetSceneCollections();
    const std::string activeId = streamlabs->GetActiveSceneCollection();
    QString storedName;
    QString activeName;
    bool storedFound = false;
    bool activeFound = false;
    for (const StreamlabsOBSSceneCollectionEntry& entry : collectionList) {
        collections->addItem(QString::fromStdString(entry.name), entryData(entry.id, entry.name));
        // The first entry with the stored id wins; its name is what gets selected after the loop.
        if (!storedFound && entry.id == key->sceneCollection) {
            storedFound = true;
            storedName = QString::fromStdString(entry.name);
        }
        if (!activeFound && !activeId.empty() && entry.id == activeId) {
            activeFound = true;
            activeName = QString::fromStdString(entry.name);
        }
    }
    QString chosenName = storedName;
    // Example: the list holds Main (id 1) and Live (id 2), Live is open, and the key stores id 9.
    // Nothing matches, so the front entry is taken and then replaced by the active one: the key
    // ends with id 2. With no active id it ends with id 1. An empty list leaves the stored id
    // alone.
    if (!storedFound) {
        if (collectionList.empty()) {
            SetNoneEntry(collections, true);
        } else {
            // The collection open in Streamlabs OBS, else the first one.
            std::string chosenId = collectionList.front().id;
            chosenName = QString::fromStdString(collectionList.front().name);
            if (!activeId.empty()) {
                chosenId = activeId;
                chosenName = activeName;
            }
            KTXLOG("can't find match name %s in scene list", key->sceneCollection.c_str());
            KTXLOG("change default to first item: %s", chosenName.toUtf8().constData());
            key->sceneCollection = chosenId;
        }
    }
    collections->setCurrentText(chosenName);
    // Read after the replacement, so that scenes and audio sources are looked up in the collection
    // the key ends up with.
    const std::string collectionId = key->sceneCollection;
    const std::string uuid = kind();

    // Scenes.
    if (uuid != kSlobsMixer) {
        scenes->clear();
        int selected = -1;
        const std::vector<StreamlabsOBSSceneEntry> sceneList = streamlabs->GetScenes(collectionId);
        for (size_t i = 0; i < sceneList.size(); ++i) {
            scenes->addItem(QString::fromStdString(sceneList[i].name), entryData(sceneList[i].id, sceneList[i].name));
            if (selected < 0 && sceneList[i].id == key->sceneId)
                selected = int(i);
        }
        // A missing scene is replaced before the sources are read, because GetSceneItems is asked
        // for key->sceneId further down. With no scenes at all the stored id remains.
        if (selected < 0) {
            if (sceneList.empty()) {
                SetNoneEntry(scenes, true);
            } else {
                KTXLOG("can't find match name %s in scene list", key->sceneId.c_str());
                KTXLOG("change default to first item: %s", sceneList.front().name.c_str());
                key->SetSceneId(sceneList.front().id);
                selected = 0;
            }
        }
        scenes->setCurrentIndex(selected);
    }

    // Sources: the scene's items, or the collection's audio sources.
    if (uuid == kSlobsSource || uuid == kSlobsMixer) {
        sources->clear();
        sources->setEnabled(true);
        // One shape for both origins of the list, so that matching and fallback are written once.
        // Audio sources belong to no scene item and leave itemId empty.
        struct Candidate
        {
            std::string name;
            std::string sourceId;
            std::string itemId;
        };
        std::vector<Candidate> candidates;
        if (uuid == kSlobsSource) {
            for (const StreamlabsOBSSceneItemSource& item : streamlabs->GetSceneItems(key->sceneId))
                candidates.push_back({item.name, item.id, item.sceneItemId});
        } else {
            for (const StreamlabsOBSSource& source : streamlabs->GetAudioSources(collectionId))
                candidates.push_back({source.name, source.id, std::string()});
        }
        int selected = -1;
        for (size_t i = 0; i < candidates.size(); ++i) {
            const Candidate& candidate = candidates[i];
            QVariantMap data = {{kNameKey, QString::fromStdString(candidate.name)},
                                {kIdKey, QString::fromStdString(candidate.sourceId)},
                                {kItemIdKey, QString::fromStdString(candidate.itemId)}};
            sources->addItem(QString::fromStdString(candidate.name), data);
            // Both ids have to match, because one source can stand in a scene more than once. If
            // source cam appears as items a and b, a key storing cam and b selects the second row,
            // not the first.
            if (selected < 0 && candidate.sourceId == key->sourceId && candidate.itemId == key->sceneItemId)
                selected = int(i);
        }
        if (selected < 0) {
            if (!candidates.empty()) {
                KTXLOG("can't find match name %s in scene list", key->sourceId.c_str());
                KTXLOG("change default to first item: %s", candidates.front().name.c_str());
                key->SetSource(candidates.front().sourceId, candidates.front().itemId);
                selected = 0;
            } else if (collectionList.empty()) {
                // Nothing learned yet (a connection whose lists have not
                // come, or never come): an empty list says nothing about the
                // key's source, which stays as it is.
                KTXLOG("No scene collections known yet: the stored source %s is kept", key->sourceId.c_str());
                SetNoneEntry(sources, true);
            } else {
                // Collections are known and still nothing is offered, so here, unlike in the
                // branch above, the stored source is emptied.
                key->SetSource(std::string(), std::string());
                SetNoneEntry(sources, true);
            }
        }
        sources->setCurrentIndex(selected);
    }

    // One save covers all replacements made above. It also runs when every stored id was found.
    saveProfile();
}

// OBS Studio collections are stored by name, Streamlabs OBS ones by the id in the item data. Scene
// and source are left alone here; the refill started by syncContent checks them against the new
// lists.
void Form6::onCollectionIndexChanged(QString str)
{
    if (syncing || !mUi)
        return;
    if (KA_OBS* key = obsAction()) {
        key->sceneCollectionName = str;
    } else if (KA_StreamlabsOBS* key = streamlabsAction()) {
        key->sceneCollection = idOf(mUi->cb_collections->currentData(), kIdKey);
    } else {
        return;
    }
    syncContent();
}

void Form6::onSceneIndexChanged(QString str)
{
    if (syncing || !mUi)
        return;
    if (KA_OBS* key = obsAction()) {
        key->sceneName = str;
    } else if (KA_StreamlabsOBS* key = streamlabsAction()) {
        key->SetSceneId(idOf(mUi->cb_scene->currentData(), kIdKey));
    } else {
        return;
    }
    // For OBS Studio this starts again at the collection list, and the sources of the new scene
    // come with the last reply. For Streamlabs OBS the new scene's items are read within this
    // call.
    syncContent();
}

// Nothing depends on the source, so no list is refilled and the save happens here. For OBS Studio,
// name and type are both stored before the state is requested.
void Form6::onSourceIndexChanged(QString str)
{
    if (syncing || !mUi)
        return;
    const QVariant data = mUi->cb_source->currentData();
    if (KA_OBS* key = obsAction()) {
        key->sourceName = str;
        key->sourceIdStr = data.toMap().value(kSourceTypeKey).toString();
        key->reqSourceState();
    } else if (KA_StreamlabsOBS* key = streamlabsAction()) {
        key->SetSource(idOf(data, kIdKey), idOf(data, kItemIdKey));
    } else {
        return;
    }
    saveProfile();
}

void Form6::onOBS_SCListUpdate(QStringList inList, QString inCollectionName)
{
    KA_OBS* key = obsAction();
    if (!mUi || !key)
        return;
    const QScopedValueRollback<bool> busy(syncing, true);
    const QString name = showObsCollections(*mUi->cb_collections, *key, inList, inCollectionName);
    // An empty name ends the chain: no scenes are requested, and the scene and source lists keep
    // what they showed.
    if (name.isEmpty()) {
        showOnlyNone(mUi->cb_collections);
        return;
    }
    UpdateLaunchWarning();
    if (IPC_Thread* channel = IPC_Thread::GetInstance())
        channel->reqScenesList(name);
}

void Form6::onOBS_SceneListUpdate(QStringList list, QString selectedScene)
{
    KA_OBS* key = obsAction();
    if (!mUi || !key)
        return;
    QString name;
    {
        // The guard covers the filling alone; the request or save after the block touches no list.
        const QScopedValueRollback<bool> busy(syncing, true);
        KTXComboBox* scenes = mUi->cb_scene;
        scenes->clear();
        scenes->setEnabled(true);
        UpdateLaunchWarning();
        scenes->insertItems(0, list);
        name = key->sceneName;
        // Example: the key stores Intro and the list is Live, Break, so the key moves to Live. If
        // the list is empty, the name stays Intro and the key keeps it; "None" appears only when
        // the stored name is empty too.
        if (!list.contains(name)) {
            KTXLOG("can't find match name %s in scene list", name.toUtf8().constData());
            if (!list.isEmpty())
                name = list.first();
            key->sceneName = name;
            KTXLOG("change default to first item: %s", name.toUtf8().constData());
            if (name.isEmpty())
                showOnlyNone(scenes);
        }
        scenes->setCurrentText(name);
    }

    const std::string uuid = kind();
    // A scene key is complete at this point and is saved. A source key needs one more reply and is
    // saved in onOBS_SourceListUpdate.
    if (uuid == kObsScene) {
        key->UpdateSceneActiveState(selectedScene);
        saveProfile();
    } else if (uuid == kObsSource) {
        if (IPC_Thread* channel = IPC_Thread::GetInstance())
            channel->RequestSourcesList(key->sceneCollectionName, name);
    }
}

void Form6::onOBS_SourceListUpdate(QStringList sceneNameList, QStringList srcList, QStringList srcIdList,
                                   QString errStr)
{
    KA_OBS* key = obsAction();
    if (!mUi || !key)
        return;
    const QScopedValueRollback<bool> busy(syncing, true);
    const bool failed = !errStr.isEmpty();
    if (failed)
        KTXLOG("Got err str when request OBS source list: %s", errStr.toUtf8().constData());

    KTXComboBox* sources = mUi->cb_source;
    sources->clear();
    sources->setEnabled(true);
    UpdateLaunchWarning();
    for (int i = 0; i < srcList.size(); ++i) {
        // The three lists run in parallel by position. value(i) gives an empty string past the
        // end, so a shorter scene or type list does not break the fill.
        const QVariantMap data = {{kSceneNameKey, sceneNameList.value(i)}, {kSourceTypeKey, srcIdList.value(i)}};
        sources->addItem(srcList[i], data);
    }

    QString name = key->sourceName;
    if (failed) {
        // A list that came with an error is shown, but it does not replace
        // the stored choice, nor is anything saved.
        if (srcList.isEmpty() && name.isEmpty())
            showOnlyNone(sources);
        sources->setCurrentText(name);
        key->reqSourceState();
        return;
    }

    const QString stored = name;
    const bool known = srcList.contains(stored);
    // Example: the key stores Cam, the list is Mic, Game with the types a, b. The name becomes Mic
    // and the type a. With an empty list both become empty and the box shows "None".
    if (!known) {
        name = srcList.isEmpty() ? QString() : srcList.first();
        key->sourceName = name;
    }
    // The type is looked up for a source that was found as well, which renews an outdated stored
    // type. Among equal names the first position counts.
    const int index = srcList.indexOf(name);
    if (index >= 0 && index < srcIdList.size()) {
        key->sourceIdStr = srcIdList[index];
    } else {
        KTXLOG("Can't find srcID for %s", name.toUtf8().constData());
        key->sourceIdStr.clear();
    }
    if (!known) {
        KTXLOG("Can't find match name %s in source list", stored.toUtf8().constData());
        if (name.isEmpty())
            showOnlyNone(sources);
    }
    sources->setCurrentText(name);
    // Requested once the name and type are final, as in onSourceIndexChanged.
    key->reqSourceState();
    saveProfile();
}

void Form6::onOBS_Started()
{
    // The warning line is not touched here; the reply slots refresh it when the lists come in.
    programRunning = true;
    if (mUi)
        syncContent();
}

void Form6::onOBS_Terminated()
{
    programRunning = false;
    if (!mUi)
        return;
    const QScopedValueRollback<bool> busy(syncing, true);
    // The lists are disabled but keep their entries, and the key is not written, so the stored
    // choice outlasts the program.
    for (KTXComboBox* box : {mUi->cb_collections, mUi->cb_scene, mUi->cb_source})
        box->setEnabled(false);
    UpdateLaunchWarning();
}

void Form6::OnStreamlabsSchemaUpdate()
{
    // News of the collections shows that the connection is up. The warning is updated here because
    // syncContent does not do it.
    programRunning = true;
    UpdateLaunchWarning();
    if (mUi)
        syncContent();
}

void Form6::OnStreamlabsOBSTerminated()
{
    onOBS_Terminated();
}
