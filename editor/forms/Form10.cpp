/*
 * Keeps two dependent drop-down lists and the key's stored OBS fields in step with what the plugin
 * reports. Data moves along a chain: a collection request is answered in onOBS_SCListUpdate, which
 * asks for the sources of the collection it settled on, and onOBS_SourceListUpdate then stores
 * source, scene and type and saves. A picked collection enters the chain at its start, while a
 * picked source is written and saved directly. The syncing flag is shared by all these slots,
 * because refilling a list emits the same signal as a pick.
 */
#include "editor/forms/Form10.h"

#include "actions/KTXAction.h"
#include "actions/integrations/KA_OBS.h"
#include "bridges/obs/IPC_Thread.h"
#include "bridges/obs/OBS_Sync.h"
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
#include <QList>
#include <QScopedValueRollback>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QVariantMap>

#include <string>

ORV_DBG_MODULE("Form10")

namespace {

constexpr char kObsMixer[] = "com.korvain.tessalypad.obs.mixeraudio";

// These two keys are written into each source entry by onOBS_SourceListUpdate and read back by
// onSourceIndexChanged, so both places have to use the same constants.
const QString kSceneNameKey = QStringLiteral("sceneName");
const QString kSourceTypeKey = QStringLiteral("srcId");

// The source classes that carry audio: audio input, audio output, JACK
// output, media, VLC, video capture device.
const QList<int> kAudioSourceClasses = {1, 2, 11, 6, 7, 4};

QString tr10(const char* text)
{
    return QCoreApplication::translate("Form10", text);
}

} // namespace

void Form10Ui::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("Form10"));
    FormCommonUi::setupUi(form);
    // The vertical Expanding policy lets this spacer take the spare height, which keeps the rows
    // above it together at the top.
    editorEndSpacer->changeSize(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding);

    // Captions: the collection row's is the common lb_text1.
    captionRow2 = formCaptionRow(form, "captionRow2", &lb_text2, "lb_text2");
    verticalLayout_2->insertLayout(verticalLayout_2->indexOf(captionEndSpacer), captionRow2);

    // Lists: the collection list in the common content row, after
    // le_titleSpacing_3; the source row and the warning line below it.
    cb_collections = formChoiceBox(form, "cb_collections");
    horizontalLayout_2->addWidget(cb_collections);
    sourceRow = formListRow(form, "sourceRow", &le_titleSpacing_5, "le_titleSpacing_5", &cb_source, "cb_source");
    lb_LaunchOBSWarning = formWarningLabel(form, "lb_LaunchOBSWarning");
    // The index is read once and used for both inserts, so the later insert lands above the
    // earlier one. With the spacer at 2, the warning goes to 2, then the source row to 2, giving
    // source row 2, warning 3, spacer 4.
    const int editorEnd = verticalLayout_4->indexOf(editorEndSpacer);
    verticalLayout_4->insertWidget(editorEnd, lb_LaunchOBSWarning);
    verticalLayout_4->insertLayout(editorEnd, sourceRow);

    retranslateUi();
}

void Form10Ui::retranslateUi()
{
    FormCommonUi::retranslateUi("Form10");
    lb_text1->setText(tr10("Collection:"));
    lb_text2->setText(tr10("Source:"));
    le_titleSpacing_5->setText(QString());
}

Form10::Form10(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new Form10Ui)
{
    mUi->setupUi(this);

    std::string path;
    programRunning = KA_OBS::IsProgramRunning(GetObs64ExeName(), &path);
    Settings::SetLastKnownObsPath(QString::fromStdString(path));
    // Runs before the early return below, so a bare form also has its warning line set or hidden.
    UpdateLaunchWarning();

    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare

    mEditedState = action->GetCurrentStateIndex();
    mUi->bind(this, true);
    detailview::setupCommonUi(this, detailview::formHeader(action), true);
    applyWidgetStyle(mUi->lb_text1, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->lb_text2, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->lb_LaunchOBSWarning, kStyleHintLabel, QString());

    // Asked for also while OBS is not found running: a plugin that answers
    // fills the lists.
    requestCollections();
    // Done before the lists are connected, so these changes of the current entry reach no slot and
    // leave the stored names alone.
    if (!programRunning) {
        SetNoneEntry(mUi->cb_collections, true);
        SetNoneEntry(mUi->cb_source, true);
    }

    // The lists report only the user's picks: filling them stores nothing.
    KTXSafeConnect::Connect(mUi->cb_collections, SIGNAL(currentIndexChanged(QString)), this,
                            SLOT(onCollectionIndexChanged(QString)));
    KTXSafeConnect::Connect(mUi->cb_source, SIGNAL(currentIndexChanged(QString)), this,
                            SLOT(onSourceIndexChanged(QString)));
    OBS_Sync* relay = OBS_Sync::GetInstance();
    // Both relay connections are kept so that the destructor can cut them before it deletes mUi.
    mStartedConnection = KTXSafeConnect::Connect(relay, SIGNAL(OBS_Started()), this, SLOT(onOBS_Started()));
    mTerminatedConnection = KTXSafeConnect::Connect(relay, SIGNAL(OBS_Terminated()), this, SLOT(onOBS_Terminated()));
    IPC_Thread* channel = IPC_Thread::GetInstance();
    KTXSafeConnect::Connect(channel, SIGNAL(onOBS_SCListUpdate(QStringList, QString)), this,
                            SLOT(onOBS_SCListUpdate(QStringList, QString)));
    KTXSafeConnect::Connect(channel, SIGNAL(onOBS_SourceListUpdate(QStringList, QStringList, QStringList, QString)),
                            this, SLOT(onOBS_SourceListUpdate(QStringList, QStringList, QStringList, QString)));
}

Form10::~Form10()
{
    // A form that returned early from its constructor still holds default-made connections;
    // disconnecting such a one does nothing and returns false.
    QObject::disconnect(mStartedConnection);
    QObject::disconnect(mTerminatedConnection);
    delete mUi;
    mUi = nullptr;
}

KA_OBS* Form10::obsAction() const
{
    // Gives null when the action is of another class; the slots that use the result test it before
    // touching a field.
    return dynamic_cast<KA_OBS*>(mAction);
}

void Form10::requestCollections()
{
    if (IPC_Thread* channel = IPC_Thread::GetInstance())
        channel->reqSCList();
}

void Form10::onClickFeatureButton(ClickLabel* clb, QMouseEvent* e)
{
    DetailViewForm::onClickFeatureButton(clb, e);
    requestCollections();
}

void Form10::UpdateLaunchWarning()
{
    if (!mUi || !mUi->lb_LaunchOBSWarning)
        return;
    QLabel* warning = mUi->lb_LaunchOBSWarning;
    if (programRunning) {
        warning->hide();
        return;
    }
    // Reached only while programRunning is false, so a 64-bit OBS that is known to run hides the
    // line whether or not a 32-bit one runs beside it.
    if (KA_OBS::IsProgramRunning(GetObs32ExeName()))
        warning->setText(tr10("OBS Studio 32-bit is not supported"));
    else
        warning->setText(tr10("Please launch %1").arg(QStringLiteral("OBS Studio")));
    warning->show();
}

void Form10::SetNoneEntry(KTXComboBox* box, bool withNone)
{
    if (!box)
        return;
    if (withNone) {
        // Emptying and refilling change the current entry. Callers therefore either set syncing
        // first or, as the constructor does, call this before the lists are connected.
        box->clear();
        box->addItem(tr10("None"), QVariant());
        box->setCurrentIndex(0);
    }
    box->setEnabled(false);
}

// Puts the name into the action without saving. The save comes at the end of the source reply, so
// until that arrives the pick lives in the action alone.
void Form10::onCollectionIndexChanged(QString str)
{
    KA_OBS* key = obsAction();
    if (syncing || !key)
        return;
    key->sceneCollectionName = str;
    // The replies select the collection and a source of it, and save.
    requestCollections();
}

void Form10::onSourceIndexChanged(QString str)
{
    KA_OBS* key = obsAction();
    if (syncing || !key || !mUi)
        return;
    // The entry's own data is read because the same source name can occur in several scenes, and
    // the text alone would not tell which was picked.
    const QVariantMap entry = mUi->cb_source->currentData().toMap();
    key->sceneName = entry.value(kSceneNameKey).toString();
    key->sourceName = str;
    key->sourceIdStr = entry.value(kSourceTypeKey).toString();
    key->reqSourceState();
    saveProfile();
}

void Form10::onOBS_SCListUpdate(QStringList inList, QString inCollectionName)
{
    KA_OBS* key = obsAction();
    if (!mUi || !key)
        return;
    // The rollback restores the earlier value on every return path, including the early one below.
    const QScopedValueRollback<bool> busy(syncing, true);
    const QString name = showObsCollections(*mUi->cb_collections, *key, inList, inCollectionName);
    if (name.isEmpty()) {
        SetNoneEntry(mUi->cb_collections, true);
        return;
    }
    UpdateLaunchWarning();
    if (IPC_Thread* channel = IPC_Thread::GetInstance())
        channel->reqSourceListOfAll(name);
}

void Form10::onOBS_SourceListUpdate(QStringList sceneNameList, QStringList srcList, QStringList srcIdList,
                                    QString errStr)
{
    KA_OBS* key = obsAction();
    if (!mUi || !key)
        return;
    const QScopedValueRollback<bool> busy(syncing, true);
    // An error text is logged but does not end the handling; the lists that came with it are still
    // checked and shown.
    if (!errStr.isEmpty())
        KTXLOG("Got err str when request OBS source list: %s", errStr.toUtf8().constData());
    if (sceneNameList.size() != srcList.size() || srcIdList.size() != srcList.size()) {
        // The channel never sends such a reply: the entries cannot be told
        // apart, so nothing of it is shown or stored.
        KTXLOG("Err: source reply of different lengths (%d scenes, %d names, %d types) skipped",
               int(sceneNameList.size()), int(srcList.size()), int(srcIdList.size()));
        return;
    }

    KTXComboBox* sources = mUi->cb_source;
    // Undoes the disabling by SetNoneEntry. It comes after the length check, so a skipped reply
    // leaves the list as it was.
    sources->setEnabled(true);
    UpdateLaunchWarning();

    // Only the sources that carry audio.
    if (key->GetUUID() == kObsMixer) {
        // The code below reads all three lists with one index, so they have to match entry for
        // entry after filtering too.
        KA_OBS::FilterSourcesByKind(kAudioSourceClasses, sceneNameList, srcList, srcIdList, false);
    } else {
        KTXLOG("unhandled action type: %s", key->GetUUID().c_str());
        KA_OBS::FilterSourcesByKind(QList<int>(), sceneNameList, srcList, srcIdList, false);
    }

    sources->clear();
    for (int i = 0; i < srcList.size(); ++i) {
        const QVariantMap entry = {{kSceneNameKey, sceneNameList.at(i)}, {kSourceTypeKey, srcIdList.at(i)}};
        sources->addItem(srcList.at(i), entry);
    }

    // The stored source when the collection has it, else the first one; an
    // empty list keeps the stored source. Scene and type come from the first
    // entry of that name.
    QString name = key->sourceName;
    // With "Mic" stored and a list of "Desktop" and "Music", the name becomes "Desktop". With an
    // empty list it stays "Mic", the index below is -1, and the stored scene and type are left
    // untouched.
    if (!srcList.contains(name) && !srcList.isEmpty()) {
        name = srcList.first();
        key->sourceName = name;
    }
    const int index = srcList.indexOf(name);
    if (index >= 0 && index < srcIdList.size()) {
        key->sceneName = sceneNameList.at(index);
        key->sourceIdStr = srcIdList.at(index);
    } else {
        KTXLOG("Can't find srcID for %s", name.toUtf8().constData());
    }
    // With an empty list, "None" appears only if no source was stored either; a stored name leaves
    // the list enabled without entries.
    if (name.isEmpty())
        SetNoneEntry(sources, true);

    sources->setCurrentText(name);
    key->reqSourceState();
    saveProfile();
}

void Form10::onOBS_Started()
{
    // The lists and the warning line are not touched here; they change when the replies to this
    // request come in.
    programRunning = true;
    if (mUi)
        requestCollections();
}

void Form10::onOBS_Terminated()
{
    // Set before the lists are emptied, so that the switch to "None" does not overwrite the stored
    // collection and source, which are needed when OBS returns.
    const QScopedValueRollback<bool> busy(syncing, true);
    programRunning = false;
    if (!mUi)
        return;
    SetNoneEntry(mUi->cb_collections, true);
    SetNoneEntry(mUi->cb_source, true);
    UpdateLaunchWarning();
}
