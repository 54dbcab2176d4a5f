/*
 * Builds the property form of an XSplit key and keeps its lists in step with the XSplit client. A
 * request goes to the client, the answer comes back as a signal, the matching fill method rebuilds
 * a combo box, and the resulting selection is written into the action and saved with the profile.
 * The kind, read from the action's identifier in the constructor, decides which rows show, which
 * signals are connected and what is asked for, so it must be known before the rest is set up.
 * Sources and outputs share one combo box.
 */
#include "editor/forms/FormXSplit.h"

#include "actions/KTXAction.h"
#include "actions/integrations/KA_XSplit.h"
#include "actions/integrations/KTXProgramActionState.h"
#include "bridges/xsplit/XSplitQt.h"
#include "editor/ActionListModel.h"
#include "editor/DetailView.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/KTXComboBox.h"
#include "gui/MainWindowInterface.h"
#include "gui/WidgetStyles.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace {

constexpr int kMax = 16777215;
constexpr char kContext[] = "FormXSplit";
constexpr char kPrefix[] = "com.korvain.tessalypad.xsplit.";
// The record key's output, never offered to the output key.
constexpr char kLocalRecording[] = "Local Recording";

// Looks the text up under this form's context; Qt hands back the source text itself when there is
// no translation.
QString text(const char* source)
{
    return QCoreApplication::translate(kContext, source);
}

QLabel* spacingLabel(QWidget* form, const char* name, int width, int height)
{
    auto* label = new QLabel(form);
    label->setObjectName(QLatin1String(name));
    label->setFixedSize(width, height);
    return label;
}

// Stored and listed indexes both pass through here, so findData compares two variants of the same
// type; toUInt reads the index back.
QVariant sceneData(uint32_t index)
{
    return QVariant::fromValue<uint>(index);
}

// The entries of a list: their texts and data.
using Entries = std::vector<std::pair<QString, QVariant>>;

// Lists the entries with the stored one selected by its data, else the
// first. Without entries the list shows the stored choice, or "None" without
// one, disabled. Whether entries were listed.
bool fillList(KTXComboBox* box, const Entries& entries, const std::string& storedName, const QVariant& storedData)
{
    // Adds to the box without clearing it, so the callers clear it first. The name alone decides
    // between the two cases: a stored index or id without a name still shows "None".
    if (entries.empty()) {
        if (storedName.empty())
            box->addItem(text("None"), QVariant());
        else
            box->addItem(QString::fromStdString(storedName), storedData);
        // "None" carries an invalid QVariant, and the selection handlers take that as nothing to
        // store.
        box->setCurrentIndex(0);
        box->setEnabled(false);
        return false;
    }
    for (const auto& entry : entries)
        box->addItem(entry.first, entry.second);
    // findData gives -1 for no match. With the data 4, 7, 9 a stored 7 selects row 1, while a
    // stored 5 gives -1 and falls back to row 0.
    const int stored = box->findData(storedData);
    box->setCurrentIndex(stored >= 0 ? stored : 0);
    // An earlier call without entries may have left the box disabled.
    box->setEnabled(true);
    return true;
}

// Null both without a client and with one that is not running, so the request methods need a
// single test before they ask.
XSplitQt* runningClient()
{
    XSplitQt* client = XSplitQt::GetInstance();
    return client && client->IsRunning() ? client : nullptr;
}

FormXSplit::Kind kindOf(const std::string& identifier)
{
    using Kind = FormXSplit::Kind;
    // The table holds the identifier endings that follow kPrefix; Kind::Unknown is handed over as
    // the fallback.
    static const std::pair<const char*, Kind> kinds[] = {
        {"scene", Kind::Scene},           {"source", Kind::Source},         {"mediasource", Kind::MediaSource},
        {"record", Kind::Record},         {"screenshot", Kind::Screenshot}, {"output", Kind::Output},
        {"microphone", Kind::Microphone}, {"speakers", Kind::Speakers},
    };
    return KTXProgramActionKind(identifier, kPrefix, kinds, Kind::Unknown);
}

} // namespace

void FormXSplitUi::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("FormXSplit"));
    // Has to come first: the rows below are placed relative to the layouts and labels this
    // creates.
    common.setupUi(form);
    common.editorEndSpacer->changeSize(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding);

    // Scene row: the common caption and content row.
    lb_text1 = common.lb_text1;
    labelSceneSpacing = common.le_titleSpacing_3;
    labelSceneSpacing->setObjectName(QStringLiteral("labelSceneSpacing"));
    comboBoxScene = formChoiceBox(form, "comboBoxScene");
    common.horizontalLayout_2->addWidget(comboBoxScene);

    // Source or output row: its caption under lb_text1, its list under the
    // scene list.
    horizontalLayoutSourceLabel = new QHBoxLayout();
    horizontalLayoutSourceLabel->setObjectName(QStringLiteral("horizontalLayoutSourceLabel"));
    lb_text2 = formCaptionLabel(form, "lb_text2");
    horizontalLayoutSourceLabel->addWidget(lb_text2);
    // Captions and contents stand in two separate columns, so the caption goes into
    // verticalLayout_2 and its list into verticalLayout_4 further down. The option and warning
    // rows get no caption.
    common.verticalLayout_2->insertLayout(common.verticalLayout_2->indexOf(common.horizontalLayout_7) + 1,
                                          horizontalLayoutSourceLabel);

    // Counts the insert position downwards from the scene row. If that row is at 3, the source row
    // goes to 4, the option row to 5 and the warning row to 6.
    int row = common.verticalLayout_4->indexOf(common.horizontalLayout_2) + 1;
    horizontalLayoutSource = new QHBoxLayout();
    horizontalLayoutSource->setObjectName(QStringLiteral("horizontalLayoutSource"));
    horizontalLayoutSource->setSpacing(0);
    labelSourceSpacing = spacingLabel(form, "labelSourceSpacing", 10, 36);
    horizontalLayoutSource->addWidget(labelSourceSpacing);
    comboBoxSource = formChoiceBox(form, "comboBoxSource");
    horizontalLayoutSource->addWidget(comboBoxSource);
    common.verticalLayout_4->insertLayout(row++, horizontalLayoutSource);

    // Option row.
    horizontalLayoutOption = new QHBoxLayout();
    horizontalLayoutOption->setObjectName(QStringLiteral("horizontalLayoutOption"));
    horizontalLayoutOption->setSpacing(0);
    labelOptionSpacing = spacingLabel(form, "labelOptionSpacing", 10, 26);
    horizontalLayoutOption->addWidget(labelOptionSpacing);
    checkBoxOption = new QCheckBox(form);
    checkBoxOption->setObjectName(QStringLiteral("checkBoxOption"));
    checkBoxOption->setMinimumSize(0, 25);
    checkBoxOption->setMaximumSize(kMax, 25);
    checkBoxOption->setChecked(false);
    horizontalLayoutOption->addWidget(checkBoxOption);
    common.verticalLayout_4->insertLayout(row++, horizontalLayoutOption);

    // Warning row.
    horizontalLayoutWarning = new QHBoxLayout();
    horizontalLayoutWarning->setObjectName(QStringLiteral("horizontalLayoutWarning"));
    horizontalLayoutWarning->setSpacing(0);
    labelWarningSpacing = new QLabel(form);
    labelWarningSpacing->setObjectName(QStringLiteral("labelWarningSpacing"));
    // This spacer has no width, unlike the 10 wide ones above; the warning is set in by the
    // label's own indent of 10 instead.
    labelWarningSpacing->setMinimumSize(0, 36);
    labelWarningSpacing->setMaximumSize(0, 36);
    horizontalLayoutWarning->addWidget(labelWarningSpacing);
    labelWarning = new QLabel(form);
    labelWarning->setObjectName(QStringLiteral("labelWarning"));
    QFont warningFont(QStringLiteral(".SF NS Text"));
    warningFont.setPointSize(12);
    warningFont.setWeight(QFont::Normal);
    labelWarning->setFont(warningFont);
    labelWarning->setStyleSheet(lightLabelSheet());
    labelWarning->setIndent(10);
    horizontalLayoutWarning->addWidget(labelWarning);
    common.verticalLayout_4->insertLayout(row, horizontalLayoutWarning);

    // Comes last because it writes to labels and the check box, whose pointers are null until the
    // code above has made them.
    retranslateUi();
}

// Sets texts that do not depend on the kind. SetUpForKind then replaces the second caption and the
// option text where the kind needs others, so a later call to this method alone would bring
// "Source:" and "Option" back.
void FormXSplitUi::retranslateUi()
{
    common.retranslateUi(kContext);
    lb_text1->setText(text("Scene:"));
    lb_text2->setText(text("Source:"));
    checkBoxOption->setText(text("Option"));
    labelWarning->setText(text("Please launch XSplit Broadcaster"));
    for (QLabel* label : {labelSceneSpacing, labelSourceSpacing, labelOptionSpacing, labelWarningSpacing})
        label->setText(QString());
}

FormXSplit::FormXSplit(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new FormXSplitUi)
{
    // The widgets must exist before anything else here, since the fill methods and slots write to
    // them.
    mUi->setupUi(this);
    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare

    // An action of another class leaves mXSplit null and the kind Unknown. The form then shows
    // none of the kind's rows, and the setters are not reached.
    mXSplit = dynamic_cast<KA_XSplit*>(action);
    if (mXSplit)
        mKind = kindOf(action->GetUUID());
    mEditedState = action->GetCurrentStateIndex();

    // Comes after the kind is known, because the kind selects the signals, and before the first
    // request, because an answer from the client's cache arrives inside the request call.
    ConnectClientSignals(true);
    SetUpForKind();
    // Without a client XSplit cannot be reached: as if it did not run.
    XSplitQt* client = XSplitQt::GetInstance();
    // Takes the same path as a later change of the running state: it sets the enabled state and
    // the warning, and sends the first request if the client runs.
    OnXSplitRunning(client && client->IsRunning());

    // The stored choice until XSplit answers.
    if (hasScenes())
        FillScenes(XSplitScenes());
    if (hasSources())
        FillSources(XSplitSources());
    if (mKind == Kind::Output)
        FillOutputs(std::vector<std::string>());
    if (mKind == Kind::Source || mKind == Kind::Microphone)
        SetUpOption();
    // Asked again: the client answers a question asked within a second from
    // its cache at once, before the stored choice above replaced that answer.
    // A question still awaited is not sent twice.
    RequestScenes();
    RequestOutputs();

    if (mXSplit)
        mXSplit->SetBeingEdited(true);
}

FormXSplit::~FormXSplit()
{
    // Nothing the client reports reaches a form that is going away.
    ConnectClientSignals(false);
    // The QPointer is null if the action was destroyed before the form, and then there is no mark
    // to clear.
    if (mXSplit)
        mXSplit->SetBeingEdited(false);
    // Frees the struct of pointers. The widgets created in setupUi have the form as their parent,
    // so Qt destroys them with it. The null pointer is what the slots and fill methods test for.
    delete mUi;
    mUi = nullptr;
}

bool FormXSplit::hasScenes() const
{
    return mKind == Kind::Scene || mKind == Kind::Source || mKind == Kind::MediaSource;
}

// These kinds are a subset of those in hasScenes: sources are asked for by scene index, so a
// source list needs a scene list beside it.
bool FormXSplit::hasSources() const
{
    return mKind == Kind::Source || mKind == Kind::MediaSource;
}

// Connecting and disconnecting run through the same pairs, so the destructor undoes what the
// constructor did. That holds because mKind does not change between the two calls.
void FormXSplit::ConnectClientSignals(bool connect)
{
    XSplitQt* client = XSplitQt::GetInstance();
    if (!client)
        return;
    // The signatures are matched as text at run time, so signal and slot must name the same
    // parameter types. AutoConnection calls the slot directly within one thread and queues it
    // across threads.
    auto pair = [this, client](bool on, const char* signal, const char* slot) {
        if (on)
            KTXSafeConnect::Connect(client, signal, this, slot, Qt::AutoConnection, true);
        else
            QObject::disconnect(client, signal, this, slot);
    };
    pair(connect, SIGNAL(SignalRunning(bool)), SLOT(OnXSplitRunning(bool)));
    if (hasScenes())
        pair(connect, SIGNAL(SignalScenesEnumeration(const XSplitScenes&)),
             SLOT(OnScenesEnumeration(const XSplitScenes&)));
    // Sources and media sources come through different signals but end in the same slot. The kind
    // connects one of the two, so the slot need not tell them apart.
    if (mKind == Kind::Source)
        pair(connect, SIGNAL(SignalSourcesEnumeration(const XSplitSources&)),
             SLOT(OnSourcesEnumeration(const XSplitSources&)));
    if (mKind == Kind::MediaSource)
        pair(connect, SIGNAL(SignalMediaSourcesEnumeration(const XSplitSources&)),
             SLOT(OnSourcesEnumeration(const XSplitSources&)));
    // For kinds other than Output this takes the disconnect branch even while connecting, which
    // changes nothing, as no such connection exists.
    pair(connect && mKind == Kind::Output, SIGNAL(SignalOutputsEnumeration(const std::vector<std::string>&)),
         SLOT(OnOutputsEnumeration(const std::vector<std::string>&)));
}

void FormXSplit::SetUpForKind()
{
    const bool withRefresh = hasScenes() || mKind == Kind::Output;
    // Offers refresh to the kinds that have a list to ask for.
    mUi->common.bind(this, withRefresh);

    MainWindowInterface* window = GetMainWindowInterface();
    // Without a main window, or with no category for this action, the header falls back to
    // "XSplit". An action named "Scene" then gives "XSplit: Scene".
    QString category = window ? window->categoryNameForAction(mAction->GetUUID()) : QString();
    if (category.isEmpty())
        category = QStringLiteral("XSplit");
    const QString header = QCoreApplication::translate("PropertyInspectorBase", "%1: %2")
                               .arg(category, actionNameForUUID(mAction->GetUUID()));
    detailview::setupCommonUi(this, header, true);

    applyWidgetStyle(mUi->lb_text1, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->lb_text2, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->labelWarning, kStyleHintLabel, QString());
    applyWidgetStyle(mUi->checkBoxOption, kStyleCheckBox, QString());

    // A scene key gets the first row, a media-source key the first two, a source key all three, an
    // output key the second and a microphone key the third. The remaining kinds get none of them.
    // The warning row is left to OnXSplitRunning.
    const bool sceneRow = hasScenes();
    const bool secondRow = hasSources() || mKind == Kind::Output;
    const bool optionRow = mKind == Kind::Source || mKind == Kind::Microphone;
    // The list type is spelled out because the pointers are of different widget classes, from
    // which the compiler could not deduce a common one.
    for (QWidget* widget : std::initializer_list<QWidget*>{mUi->lb_text1, mUi->labelSceneSpacing, mUi->comboBoxScene})
        widget->setVisible(sceneRow);
    for (QWidget* widget : std::initializer_list<QWidget*>{mUi->lb_text2, mUi->labelSourceSpacing, mUi->comboBoxSource})
        widget->setVisible(secondRow);
    for (QWidget* widget : std::initializer_list<QWidget*>{mUi->labelOptionSpacing, mUi->checkBoxOption})
        widget->setVisible(optionRow);

    mUi->lb_text1->setText(text("Scene:"));
    mUi->lb_text2->setText(mKind == Kind::Output ? text("Output:") : text("Source:"));
    if (mKind == Kind::Source) {
        mUi->checkBoxOption->setText(text("Toggle Linked Sources"));
        mUi->checkBoxOption->setToolTip(text("Also toggle all sources linked to that source"));
    } else if (mKind == Kind::Microphone) {
        mUi->checkBoxOption->setText(text("Push to Talk"));
        mUi->checkBoxOption->setToolTip(text("Push to talk or switch microphone on and off"));
    }
}

void FormXSplit::SetUpOption()
{
    if (!mXSplit)
        return;
    QCheckBox* option = mUi->checkBoxOption;
    // Disconnected while the stored value is put in, so that setChecked is not taken for a user's
    // change and saved. It also keeps a repeated call from connecting the slot twice.
    QObject::disconnect(option, SIGNAL(stateChanged(int)), this, SLOT(OnOptionChanged(int)));
    // Expects a source or microphone key, the two kinds the constructor calls this for; a kind
    // other than Source would read the push-to-talk setting.
    option->setChecked(mKind == Kind::Source ? mXSplit->GetToggleLinkedSources() : mXSplit->GetPushToTalk());
    KTXSafeConnect::Connect(option, SIGNAL(stateChanged(int)), this, SLOT(OnOptionChanged(int)));
}

void FormXSplit::onClickRefreshButton()
{
    // Asked anew even when an earlier question was never answered.
    mScenesAwaited = false;
    mSourcesAwaited.reset();
    mOutputsAwaited = false;
    // For source and media-source keys the sources follow by themselves: FillScenes asks for them
    // once the scenes have come.
    if (hasScenes())
        RequestScenes();
    else if (mKind == Kind::Output)
        RequestOutputs();
    else
        detailview::onClickRefreshButton(this);
}

void FormXSplit::OnXSplitRunning(bool inRunning)
{
    if (!mUi)
        return;
    // Set before the lists are filled, because fillList has the last word: a list that shows just
    // the stored choice is disabled again even while XSplit runs.
    mUi->comboBoxScene->setEnabled(inRunning);
    mUi->comboBoxSource->setEnabled(inRunning);
    mUi->checkBoxOption->setEnabled(inRunning);
    mUi->labelWarning->setVisible(!inRunning);
    mUi->labelWarningSpacing->setVisible(!inRunning);
    // Questions of an earlier link get no answer any more.
    mScenesAwaited = false;
    mSourcesAwaited.reset();
    mOutputsAwaited = false;
    if (!inRunning) {
        // XSplit went away: the lists give way to the stored choice.
        if (hasScenes())
            FillScenes(XSplitScenes());
        if (hasSources())
            FillSources(XSplitSources());
        if (mKind == Kind::Output)
            FillOutputs(std::vector<std::string>());
        return;
    }
    // Sources are not asked for here; they depend on the scene that FillScenes selects when the
    // answer comes.
    if (hasScenes())
        RequestScenes();
    else if (mKind == Kind::Output)
        RequestOutputs();
}

void FormXSplit::RequestScenes()
{
    if (!hasScenes() || mScenesAwaited)
        return;
    XSplitQt* client = runningClient();
    if (!client)
        return;
    // Set first: a list the client still holds arrives within the call.
    mScenesAwaited = true;
    // A refused question must not leave its mark behind, or later requests would be dropped until
    // a refresh or a change of the running state.
    if (!client->EnumerateScenes())
        mScenesAwaited = false;
}

void FormXSplit::RequestSources(uint32_t sceneIndex)
{
    // An empty optional differs from each index, 0 included. While the sources of scene 2 are
    // awaited, a second request for 2 is dropped, but one for scene 5 is sent and takes its place.
    if (!hasSources() || mSourcesAwaited == sceneIndex)
        return;
    XSplitQt* client = runningClient();
    if (!client)
        return;
    // Set before the call for the same reason as in RequestScenes: an answer given within the call
    // resets the mark, and setting it afterwards would leave it standing with no answer to come.
    mSourcesAwaited = sceneIndex;
    const bool sent =
        mKind == Kind::Source ? client->EnumerateSources(sceneIndex) : client->EnumerateMediaSources(sceneIndex);
    if (!sent)
        mSourcesAwaited.reset();
}

void FormXSplit::RequestOutputs()
{
    if (mKind != Kind::Output || mOutputsAwaited)
        return;
    XSplitQt* client = runningClient();
    if (!client)
        return;
    // Same order as in the other requests: mark first, then ask, and take the mark back if the
    // client refuses.
    mOutputsAwaited = true;
    if (!client->EnumerateOutputs())
        mOutputsAwaited = false;
}

void FormXSplit::OnScenesEnumeration(const XSplitScenes& inScenes)
{
    // An empty answer ends the wait as well; FillScenes then shows the stored choice.
    mScenesAwaited = false;
    FillScenes(inScenes);
}

void FormXSplit::OnSourcesEnumeration(const XSplitSources& inSources)
{
    mSourcesAwaited.reset();
    FillSources(inSources);
}

void FormXSplit::OnOutputsEnumeration(const std::vector<std::string>& inOutputs)
{
    mOutputsAwaited = false;
    FillOutputs(inOutputs);
}

// Rebuilds the scene list and stores the scene it ends up on. If the stored index is 5 and scenes
// 0, 1 and 2 arrive, scene 0 is selected and stored, while the stored source is kept for
// FillSources to look up among the new scene's sources.
void FormXSplit::FillScenes(const XSplitScenes& scenes)
{
    if (!mUi)
        return;
    KTXComboBox* box = mUi->comboBoxScene;
    // Filling the box emits currentIndexChanged too. The first entry added to an empty box becomes
    // current, so a connected slot would store that scene and clear the source before the stored
    // scene is selected.
    QObject::disconnect(box, SIGNAL(currentIndexChanged(QString)), this, SLOT(OnSceneSelectionChanged(QString)));
    box->clear();
    if (!hasScenes() || !mXSplit)
        return;

    Entries entries;
    for (const XSplitScene& scene : scenes)
        entries.emplace_back(QString::fromStdString(scene.name), sceneData(scene.index));
    // By the index: two scenes of one name stay apart.
    if (fillList(box, entries, mXSplit->GetSceneName(), sceneData(mXSplit->GetSceneIndex())))
        OnSceneSelectionChanged(box->currentText(), false); // the source stays
    // "None" stands for no scene: there is nothing to ask for.
    if (hasSources() && box->currentData().isValid())
        RequestSources(box->currentData().toUInt());

    // Connected after the selection is final, so from here on a signal means a change made in the
    // list.
    KTXSafeConnect::Connect(box, SIGNAL(currentIndexChanged(QString)), this, SLOT(OnSceneSelectionChanged(QString)));
}

// Same pattern as FillScenes, with the source id as data, so sources of one name stay apart. It
// sends no request itself, so an answer cannot set off another question.
void FormXSplit::FillSources(const XSplitSources& sources)
{
    if (!mUi)
        return;
    KTXComboBox* box = mUi->comboBoxSource;
    QObject::disconnect(box, SIGNAL(currentIndexChanged(QString)), this, SLOT(OnSourceSelectionChanged(QString)));
    box->clear();
    if (!hasSources() || !mXSplit)
        return;

    Entries entries;
    for (const XSplitSource& source : sources)
        entries.emplace_back(QString::fromStdString(source.name), QString::fromStdString(source.id));
    // A filled list writes its selection back and saves even if the stored source was found, which
    // also takes over a new name for the same id.
    if (fillList(box, entries, mXSplit->GetSourceName(), QString::fromStdString(mXSplit->GetSourceID())))
        OnSourceSelectionChanged(box->currentText());

    KTXSafeConnect::Connect(box, SIGNAL(currentIndexChanged(QString)), this, SLOT(OnSourceSelectionChanged(QString)));
}

void FormXSplit::FillOutputs(const std::vector<std::string>& outputs)
{
    if (!mUi)
        return;
    // The output key uses the box that holds sources for other kinds. The kind is fixed, so just
    // one of the two selection slots is ever connected to it.
    KTXComboBox* box = mUi->comboBoxSource;
    QObject::disconnect(box, SIGNAL(currentIndexChanged(QString)), this, SLOT(OnOutputSelectionChanged(QString)));
    box->clear();
    if (mKind != Kind::Output || !mXSplit)
        return;

    // A list of nothing but the recording is no list: the stored output stays.
    Entries entries;
    // The comparison is exact. "Local Recording" and "Stream" leave one entry, "Stream"; a stored
    // output that is not among the entries gives way to the first.
    for (const std::string& name : outputs)
        if (name != kLocalRecording)
            entries.emplace_back(QString::fromStdString(name), QString::fromStdString(name));
    const std::string& stored = mXSplit->GetOutputName();
    if (fillList(box, entries, stored, QString::fromStdString(stored)))
        OnOutputSelectionChanged(box->currentText());

    KTXSafeConnect::Connect(box, SIGNAL(currentIndexChanged(QString)), this, SLOT(OnOutputSelectionChanged(QString)));
}

void FormXSplit::OnSceneSelectionChanged(const QString& inSelection)
{
    OnSceneSelectionChanged(inSelection, true);
}

// Refills pass false so that the stored source survives them; a pick in the list passes true. The
// text argument is ignored, because a name may belong to two scenes and the index is in the box's
// data.
void FormXSplit::OnSceneSelectionChanged(const QString&, bool resetSourceSelection)
{
    if (!mUi || !hasScenes() || !mXSplit)
        return;
    KTXComboBox* box = mUi->comboBoxScene;
    const QVariant data = box->currentData();
    if (!data.isValid())
        return; // "None": no scene to store
    const uint32_t index = data.toUInt();
    // Only another scene takes the source away; the same scene picked again
    // keeps it.
    const bool otherScene = index != mXSplit->GetSceneIndex();
    // The comparison above has to come before these setters: once the new index is stored, the
    // scene would no longer count as another one.
    mXSplit->SetSceneName(box->currentText().toStdString());
    mXSplit->SetSceneIndex(index);
    // With scene 1 stored and 3 picked, name and id are emptied first, so that FillSources finds
    // no stored name and shows "None". When the sources of scene 3 arrive, the first is selected
    // and stored.
    if (resetSourceSelection && otherScene) {
        mXSplit->SetSourceName(std::string());
        mXSplit->SetSourceID(std::string());
        FillSources(XSplitSources()); // "None" until the new scene's sources come
    }
    // Asked for even if the scene is unchanged; RequestSources drops the question if that scene's
    // sources are already awaited.
    if (hasSources())
        RequestSources(index);
    saveProfile();
}

void FormXSplit::OnSourceSelectionChanged(const QString&)
{
    if (!mUi || !hasSources() || !mXSplit)
        return;
    KTXComboBox* box = mUi->comboBoxSource;
    const QVariant data = box->currentData();
    if (!data.isValid())
        return; // "None"
    // Name and id are stored together: the id finds the source again in a new list, the name is
    // what shows while there is no list.
    mXSplit->SetSourceName(box->currentText().toStdString());
    mXSplit->SetSourceID(data.toString().toStdString());
    saveProfile();
}

void FormXSplit::OnOutputSelectionChanged(const QString&)
{
    if (!mUi || mKind != Kind::Output || !mXSplit)
        return;
    KTXComboBox* box = mUi->comboBoxSource;
    if (!box->currentData().isValid())
        return; // "None"
    // Text and data are the same string for an output, so the text can be stored directly.
    mXSplit->SetOutputName(box->currentText().toStdString());
    saveProfile();
}

void FormXSplit::OnOptionChanged(int inState)
{
    if (!mUi || !mXSplit)
        return;
    // stateChanged delivers a Qt::CheckState as an int: 2 for checked, 0 for unchecked. Comparing
    // with Qt::Checked counts a partly checked box as not ticked.
    const bool ticked = inState == Qt::Checked;
    if (mKind == Kind::Microphone)
        mXSplit->SetPushToTalk(ticked);
    else if (mKind == Kind::Source)
        mXSplit->SetToggleLinkedSources(ticked);
    else
        return;
    saveProfile();
}
