/*
 * Serves many kinds of chat and channel keys with one form by picking, from a common set of rows,
 * those a key needs. The constructor casts the action to one of four classes, fills the account
 * list, lets setupForAction hide, relabel or resize rows, has syncContent load the stored values,
 * and connects the signals last. From then on edits flow the other way: the slots write into the
 * action through the one class pointer that is set, and the text and duration slots save the
 * profile themselves. The branches are chosen by the action's identifier through isKind.
 */
#include "editor/forms/Form7.h"

#include "actions/KTXAction.h"
#include "actions/integrations/KA_LiveChat.h"
#include "actions/integrations/KA_Mixer.h"
#include "actions/integrations/KA_Twitch.h"
#include "actions/integrations/KA_TwitterName.h"
#include "editor/DetailView.h"
#include "editor/forms/AccountFormPart.h"
#include "editor/forms/FormTextEdit.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/ClickLabel.h"
#include "gui/KTXComboBox.h"
#include "gui/WidgetStyles.h"
#include "services/mixer/KTXMixer.h"

#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QVBoxLayout>

ORV_DBG_MODULE("Form7")

namespace {

// Qt's upper limit for a widget dimension; as a maximum width it means no limit.
constexpr int kMax = 16777215;
// isKind puts this in front of a short suffix, so the dot at the end is needed.
constexpr char kPrefix[] = "com.korvain.tessalypad.";

// A duration entry: its text (translated in the form's context) and what
// the action stores when it is picked.
struct DurationEntry
{
    const char* text;
    // An int in the two lists of seconds, a string code in the followers list. syncContent finds
    // an entry by this value, so its type has to fit the action's field.
    QVariant data;
};

QList<DurationEntry> secondsEntries()
{
    // QT_TRANSLATE_NOOP marks the text for the translation tools and returns it unchanged; the
    // lookup happens in fillDurations. Both have to name the same context, or the translation is
    // not found.
    return {{QT_TRANSLATE_NOOP("Form7", "1"), 1},   {QT_TRANSLATE_NOOP("Form7", "3"), 3},
            {QT_TRANSLATE_NOOP("Form7", "5"), 5},   {QT_TRANSLATE_NOOP("Form7", "10"), 10},
            {QT_TRANSLATE_NOOP("Form7", "15"), 15}, {QT_TRANSLATE_NOOP("Form7", "30"), 30},
            {QT_TRANSLATE_NOOP("Form7", "60"), 60}, {QT_TRANSLATE_NOOP("Form7", "120"), 120}};
}

QList<DurationEntry> commercialEntries()
{
    // A picked value ends up in commercialLength of the Twitch or live chat action, not in
    // slowSec.
    return {{QT_TRANSLATE_NOOP("Form7", "30"), 30},   {QT_TRANSLATE_NOOP("Form7", "60"), 60},
            {QT_TRANSLATE_NOOP("Form7", "90"), 90},   {QT_TRANSLATE_NOOP("Form7", "120"), 120},
            {QT_TRANSLATE_NOOP("Form7", "150"), 150}, {QT_TRANSLATE_NOOP("Form7", "180"), 180}};
}

QList<DurationEntry> followersEntries()
{
    // The codes are stored and compared as whole strings, unit included: 1mo is one month, while
    // 10m is ten minutes.
    return {{QT_TRANSLATE_NOOP("Form7", "0 Minutes (Any followers)"), QStringLiteral("0m")},
            {QT_TRANSLATE_NOOP("Form7", "10 Minutes (Most Popular)"), QStringLiteral("10m")},
            {QT_TRANSLATE_NOOP("Form7", "30 Minutes"), QStringLiteral("30m")},
            {QT_TRANSLATE_NOOP("Form7", "1 Hour"), QStringLiteral("1h")},
            {QT_TRANSLATE_NOOP("Form7", "1 Day"), QStringLiteral("1d")},
            {QT_TRANSLATE_NOOP("Form7", "1 Week"), QStringLiteral("1w")},
            {QT_TRANSLATE_NOOP("Form7", "1 Month"), QStringLiteral("1mo")},
            {QT_TRANSLATE_NOOP("Form7", "3 Months"), QStringLiteral("3mo")}};
}

void fillDurations(KTXComboBox* combo, const QList<DurationEntry>& entries)
{
    // Clearing first lets a second call replace the list. That happens for the followers key: the
    // constructor fills in seconds, and setupForAction then puts the followers entries in their
    // place.
    combo->clear();
    for (const DurationEntry& entry : entries)
        combo->addItem(QCoreApplication::translate("Form7", entry.text), entry.data);
}

QString tr7(const char* text)
{
    return QCoreApplication::translate("Form7", text);
}

QFont arial(int points, int weight = QFont::Normal)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(points);
    font.setWeight(weight);
    return font;
}

QLabel* captionLabel(QWidget* form, const char* name)
{
    auto* label = new QLabel(form);
    label->setObjectName(QString::fromLatin1(name));
    label->setFixedSize(93, 36);
    label->setFont(arial(14, 50));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QLabel* noteLabel(QWidget* form, const char* name)
{
    auto* label = new QLabel(form);
    label->setObjectName(QString::fromLatin1(name));
    QFont font(QStringLiteral(".SF NS Text"));
    font.setPointSize(12);
    label->setFont(font);
    label->setIndent(10);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

FormTextEdit* textField(QWidget* form, const char* name)
{
    FormTextEdit* field = formMessageField(form, name);
    // Tab moves the focus on to the next field.
    field->setTabChangesFocus(true);
    return field;
}

} // namespace

// --- Layout ------------------------------------------------------------------------

void Form7Ui::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("Form7"));
    form->resize(516, 242);
    common.setupUi(form);
    common.editorEndSpacer->changeSize(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);

    // The account chooser in the common content row, captioned "Account:".
    cb_account = formChoiceBox(form, "cb_account");
    cb_account->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    common.horizontalLayout_2->addWidget(cb_account);

    QVBoxLayout* captions = common.verticalLayout_2;
    QVBoxLayout* editors = common.verticalLayout_4;
    // The two columns are filled side by side, each with its own running index that starts just
    // below the first row and moves on with every insertion. The indexes can differ, since the
    // second note goes into the editor column alone.
    int captionAt = captions->indexOf(common.horizontalLayout_7) + 1;
    int editorAt = editors->indexOf(common.horizontalLayout_2) + 1;

    // The first note, under the account, and the room it takes beside it
    // when a captioned row follows.
    lb_warningMessage = noteLabel(form, "lb_warningMessage");
    editors->insertWidget(editorAt++, lb_warningMessage);
    // Has no height at first; setupForAction gives it the height of the note for Mixer keys.
    noteCaptionSpacer = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    captions->insertItem(captionAt++, noteCaptionSpacer);

    // The stream-title row.
    horizontalLayout_status = new QHBoxLayout();
    horizontalLayout_status->setObjectName(QStringLiteral("horizontalLayout_status"));
    lb_text_status = captionLabel(form, "lb_text_status");
    horizontalLayout_status->addWidget(lb_text_status);
    statusCaptionSpacer = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    horizontalLayout_status->addItem(statusCaptionSpacer);
    captions->insertLayout(captionAt++, horizontalLayout_status);

    horizontalLayout_te_status = new QHBoxLayout();
    horizontalLayout_te_status->setObjectName(QStringLiteral("horizontalLayout_te_status"));
    horizontalLayout_te_status->setSpacing(0);
    le_titleSpacing_status = formRowSpacer(form, "le_titleSpacing_status");
    horizontalLayout_te_status->addWidget(le_titleSpacing_status);
    te_status = textField(form, "te_status");
    horizontalLayout_te_status->addWidget(te_status);
    statusFieldSpacer = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    horizontalLayout_te_status->addItem(statusFieldSpacer);
    editors->insertLayout(editorAt++, horizontalLayout_te_status);

    // The message row: the field over its counter, or the duration and its
    // unit.
    horizontalLayout_text2 = new QHBoxLayout();
    horizontalLayout_text2->setObjectName(QStringLiteral("horizontalLayout_text2"));
    lb_text2 = captionLabel(form, "lb_text2");
    horizontalLayout_text2->addWidget(lb_text2);
    captions->insertLayout(captionAt++, horizontalLayout_text2);

    horizontalLayout_8 = new QHBoxLayout();
    horizontalLayout_8->setObjectName(QStringLiteral("horizontalLayout_8"));
    horizontalLayout_8->setSpacing(0);
    le_titleSpacing_4 = formRowSpacer(form, "le_titleSpacing_4");
    horizontalLayout_8->addWidget(le_titleSpacing_4, 0, Qt::AlignTop);
    verticalLayout_msg = new QVBoxLayout();
    verticalLayout_msg->setObjectName(QStringLiteral("verticalLayout_msg"));
    verticalLayout_msg->setSpacing(2);
    verticalLayout_msg->setContentsMargins(0, 5, 0, 0);
    // The message with its counter and the duration with its unit share one row and one caption.
    // setupForAction hides the parts that the key does not use.
    te_msg = textField(form, "te_msg");
    verticalLayout_msg->addWidget(te_msg);
    lb_charNum = new ClickLabel(form);
    lb_charNum->setObjectName(QStringLiteral("lb_charNum"));
    lb_charNum->setMinimumSize(200, 18);
    lb_charNum->setMaximumSize(kMax, 18);
    lb_charNum->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    lb_charNum->setAlignment(Qt::AlignRight | Qt::AlignTop);
    lb_charNum->setTextFormat(Qt::RichText);
    verticalLayout_msg->addWidget(lb_charNum);
    horizontalLayout_8->addLayout(verticalLayout_msg);
    cb_duration = new KTXComboBox(form);
    cb_duration->setObjectName(QStringLiteral("cb_duration"));
    cb_duration->setMinimumSize(60, 25);
    cb_duration->setMaximumSize(kMax, 25);
    cb_duration->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    horizontalLayout_8->addWidget(cb_duration, 0, Qt::AlignVCenter);
    lb_sec = new QLabel(form);
    lb_sec->setObjectName(QStringLiteral("lb_sec"));
    lb_sec->setIndent(8);
    lb_sec->setMinimumHeight(25);
    horizontalLayout_8->addWidget(lb_sec, 0, Qt::AlignVCenter);
    // Takes up the free width, so that the duration stays at the left. The followers key switches
    // it off to let its list grow.
    durationEndSpacer = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout_8->addItem(durationEndSpacer);
    editors->insertLayout(editorAt++, horizontalLayout_8);

    // The second note, under the duration.
    lb_warningMessage2 = noteLabel(form, "lb_warningMessage2");
    editors->insertWidget(editorAt++, lb_warningMessage2);

    retranslateUi();
}

void Form7Ui::retranslateUi()
{
    // These are starting texts. The constructor and setupForAction replace several of them per
    // key, so another call later on would bring back "Message:" on a duration key, for example,
    // and empty the counter.
    common.retranslateUi("Form7");
    common.lb_text1->setText(tr7("Account:"));
    lb_text_status->setText(tr7("Stream Title:"));
    lb_text2->setText(tr7("Message:"));
    lb_warningMessage->setText(tr7("Data may be delayed by up to two minutes"));
    lb_warningMessage2->setText(tr7("A Twitch Partner account is required"));
    lb_sec->setText(tr7("Second(s)"));
    le_titleSpacing_status->setText(QString());
    le_titleSpacing_4->setText(QString());
    lb_charNum->setText(QString());
}

// --- The form --------------------------------------------------------------------------

Form7::Form7(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new Form7Ui)
{
    mUi->setupUi(this);
    // In a bare form mUUID stays empty, so isKind is false for every suffix, and no signal is
    // connected.
    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare

    // 1. The action class and account type.
    mUUID = QString::fromStdString(action->GetUUID());
    mAccountType = accountType();
    // The type number decides which cast is tried, so at most one of the four pointers gets set
    // here. Later code finds the class by testing the pointers.
    switch (mAccountType) {
    case 1:
        mTwitterName = dynamic_cast<KA_TwitterName*>(action);
        break;
    case 2:
        mLiveChat = dynamic_cast<KA_LiveChat*>(action);
        break;
    case 3:
        mMixer = dynamic_cast<KA_Mixer*>(action);
        break;
    case 5:
        mTwitch = dynamic_cast<KA_Twitch*>(action);
        break;
    default:
        break;
    }
    // A known prefix is not enough; the object must also be of the class that goes with it.
    // Stopping here, before mAccounts exists, is what lets later code use mTwitch without a test
    // once isKind("twitch.slowchat") holds.
    if (!mTwitterName && !mLiveChat && !mMixer && !mTwitch) {
        KTXLOG("No chat or channel action: %s", action->GetUUID().c_str());
        mAccountType = 0;
        return;
    }

    // 2. and 3. The common widgets, opened on the action's current state.
    mUi->common.bind(this, false); // no refresh function: pb_refresh stays a bare button
    mEditedState = action->GetCurrentStateIndex();
    // The two clip keys are in this list although setupForAction hides their feature labels again.
    const bool twoStates = isKind("twitch.subchat") || isKind("twitch.slowchat") || isKind("twitch.followerschat") ||
                           isKind("twitch.emotechat") || isKind("twitch.createclip") || isKind("twitch.openlastclip") ||
                           isKind("mixer.slowchat");
    detailview::setupCommonUi(this, detailview::formHeader(action), twoStates);

    // 4. The notes.
    mUi->lb_warningMessage->setVisible(isKind("twitch.viewers"));
    // One label serves several notes. Its starting text is meant for the viewers key, and the
    // visibility set above covers that key alone, so the clip and Mixer branches set their own
    // text and show the label themselves.
    if (isKind("twitch.createclip")) {
        mUi->lb_warningMessage->setText(tr7("Only works when you’re live"));
        mUi->lb_warningMessage->show();
    }
    mUi->lb_warningMessage2->setVisible(isKind("twitch.playad") || isKind("livechat.playad"));
    if (mMixer) {
        // The key is kept so that profiles open unchanged, but it does nothing.
        mUi->lb_warningMessage->setText(KTXMixer::closedReason());
        mUi->lb_warningMessage->show();
    }

    // 5. The accounts; without an account manager the form stops here.
    mAccounts = new AccountFormPart(this, mUi->cb_account, mAccountType, "Form7",
                                    [this](const QString& id) { writeAccountId(id); });
    // The function handed over above is how a chosen account gets into the action. If fill reports
    // failure, the rows stay as setupUi left them, no stored value is loaded and nothing is
    // connected.
    if (!mAccounts->fill())
        return;
    applyWidgetStyle(mUi->common.lb_text1, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->lb_text2, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->lb_text_status, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->lb_sec, kStyleSmallLabel, QString());
    applyWidgetStyle(mUi->lb_charNum, kStyleCounterLabel, QString());
    applyWidgetStyle(mUi->te_msg, kStyleInputField, QString());
    applyWidgetStyle(mUi->te_status, kStyleInputField, QString());
    applyWidgetStyle(mUi->lb_warningMessage, kStyleHintLabel, QString());
    applyWidgetStyle(mUi->lb_warningMessage2, kStyleHintLabel, QString());
    // The Mixer note keeps to one line (see setupForAction).
    mUi->lb_warningMessage->setWordWrap(!mMixer);
    mUi->lb_warningMessage2->setWordWrap(true);
    switch (mAccountType) {
    case 5:
        mUi->te_msg->setPlaceholderText(tr7("Enter Twitch chat message here."));
        break;
    case 2:
        mUi->te_msg->setPlaceholderText(tr7("Enter YouTube chat message here."));
        break;
    case 3:
        mUi->te_msg->setPlaceholderText(tr7("Enter Mixer chat message here."));
        break;
    case 1:
        mUi->te_msg->setPlaceholderText(tr7("Enter a name here."));
        break;
    default:
        break;
    }

    // 6. The stream-title placeholders, or the duration list.
    if (isKind("twitch.streamtitle")) {
        // For this key te_msg holds the game title, so the chat hint that the switch has just set
        // for Twitch is replaced.
        mUi->te_msg->setPlaceholderText(tr7("Add game title here."));
        mUi->te_status->setPlaceholderText(tr7("Add stream title here."));
    } else if (isKind("twitch.playad") || isKind("livechat.playad")) {
        fillDurations(mUi->cb_duration, commercialEntries());
    } else {
        fillDurations(mUi->cb_duration, secondsEntries());
    }

    // 7. The rows, the values, then the connections (filling is no edit).
    setupForAction();
    // Has to follow setupForAction: the stored followers code is looked up in the list filled
    // there and would not be found among the seconds.
    syncContent();

    // Both text fields lead to one slot, which reads them itself and need not know which one
    // changed.
    KTXSafeConnect::Connect(mUi->te_msg, SIGNAL(textChanged()), this, SLOT(onMsgTextChanged()));
    KTXSafeConnect::Connect(mUi->te_status, SIGNAL(textChanged()), this, SLOT(onMsgTextChanged()));
    KTXSafeConnect::Connect(mUi->cb_account, SIGNAL(currentIndexChanged(int)), this, SLOT(onAccountIndexChanged(int)));
    KTXSafeConnect::Connect(mUi->cb_duration, SIGNAL(currentIndexChanged(QString)), this,
                            SLOT(onDurationCurrentIndexChanged(QString)));
}

Form7::~Form7()
{
    // No signal of the fields may reach the form while it goes.
    mUi->te_msg->disconnect(this);
    mUi->te_status->disconnect(this);
    // Frees the structure that holds the pointers. Widgets created with the form as parent are
    // deleted by Qt after this body has run, when mUi is already gone; hence the disconnects
    // above.
    delete mUi;
    mUi = nullptr;
}

bool Form7::isKind(const char* suffix) const
{
    return mUUID == QLatin1String(kPrefix) + QLatin1String(suffix);
}

// The Twitter key is matched by its whole identifier, the other services by their prefix. The
// number also selects the class and the placeholder in the constructor and the value in
// characterLimit, so a new service has to be added in each of these places.
int Form7::accountType()
{
    if (!mAction)
        return 0;
    const std::string& uuid = mAction->GetUUID();
    // rfind with start position 0 can match at the very beginning only, which makes it a
    // starts-with test that does not search the rest of the string.
    const auto startsWith = [&uuid](const char* prefix) { return uuid.rfind(prefix, 0) == 0; };
    if (uuid == "com.korvain.tessalypad.twitter.name")
        return 1;
    if (startsWith("com.korvain.tessalypad.livechat."))
        return 2;
    if (startsWith("com.korvain.tessalypad.mixer."))
        return 3;
    if (startsWith("com.korvain.tessalypad.twitch."))
        return 5;
    return 0;
}

int Form7::characterLimit()
{
    switch (accountType()) {
    case 1:
        return 50;
    case 2:
        return 200;
    case 3:
        return 360;
    case 5:
        return 500;
    default:
        return 256;
    }
}

void Form7::selectAccount(QString name)
{
    if (mAccounts)
        mAccounts->selectAccount(name);
}

// Runs once, from the constructor, after the texts and styles are set and before any signal is
// connected. That order matters for Mixer keys: the caption spacer copies the note's size hint,
// which is the height of a single line because the constructor has turned word wrap off for them.
// A note changed or restyled later would no longer match the spacer.
void Form7::setupForAction()
{
    Form7Ui& ui = *mUi;
    // 1. The stream-title row only for its key.
    ui.te_status->hide();
    ui.lb_text_status->hide();
    ui.statusCaptionSpacer->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    ui.statusFieldSpacer->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    ui.le_titleSpacing_status->hide();
    ui.lb_sec->setText(tr7("Second(s)"));
    // The Mixer note stands over the key's rows: the captions make room
    // beside it, so that they stay beside their rows.
    if (mMixer)
        ui.noteCaptionSpacer->changeSize(0, ui.lb_warningMessage->sizeHint().height(), QSizePolicy::Minimum,
                                         QSizePolicy::Fixed);

    // Each of these two hides one half of the shared row; keys without a value of their own call
    // both.
    const auto hideMessage = [&ui] {
        ui.te_msg->hide();
        ui.lb_charNum->hide();
    };
    const auto hideDuration = [&ui] {
        ui.cb_duration->hide();
        ui.lb_sec->hide();
    };

    if (isKind("livechat.message") || isKind("mixer.message") || isKind("twitch.chatmessage") ||
        isKind("twitter.name")) {
        // 2.
        hideDuration();
        if (isKind("twitter.name"))
            ui.lb_text2->setText(tr7("Name:"));
    } else if (isKind("mixer.slowchat") || isKind("twitch.slowchat")) {
        // 3.
        hideMessage();
        ui.lb_text2->setText(tr7("Duration:"));
        ui.cb_duration->setFixedWidth(60);
    } else if (isKind("mixer.clear") || isKind("twitch.subchat") || isKind("twitch.emotechat") ||
               isKind("twitch.viewers") || isKind("livechat.viewers") || isKind("mixer.viewers") ||
               isKind("twitch.createclip") || isKind("twitch.openlastclip")) {
        // 4. and 5.
        ui.lb_text2->hide();
        ui.le_titleSpacing_4->hide();
        hideMessage();
        hideDuration();
        // Of the keys in this branch, the viewers and clip keys lose the feature labels as well,
        // while the clear, subscriber and emote chat keys keep them.
        if (!isKind("mixer.clear") && !isKind("twitch.subchat") && !isKind("twitch.emotechat")) {
            ui.common.clb_feature1->hide();
            ui.common.clb_feature2->hide();
        }
    } else if (isKind("twitch.playad") || isKind("livechat.playad")) {
        // 6.
        hideMessage();
        ui.lb_text2->setText(tr7("Duration:"));
        ui.lb_sec->setText(tr7("Seconds"));
    } else if (isKind("twitch.followerschat")) {
        // 7. As wide as the account chooser: the texts are long.
        hideMessage();
        ui.lb_sec->hide();
        ui.lb_text2->setText(tr7("Duration:"));
        // Replaces the seconds that the constructor filled in. From here on the entries carry
        // string codes, which is what followersMin stores.
        fillDurations(ui.cb_duration, followersEntries());
        ui.cb_duration->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // With the spacer fixed at zero width, the expanding list is free to take the rest of the
        // row.
        ui.durationEndSpacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    } else if (isKind("twitch.streamtitle")) {
        // 8.
        ui.te_status->show();
        ui.lb_text_status->show();
        ui.le_titleSpacing_status->show();
        ui.lb_text2->setText(tr7("Game:"));
        ui.lb_text_status->setText(tr7("Stream Title:"));
        hideDuration();
        // Both titles are stored uncut, so there is no limit to count against.
        ui.lb_charNum->hide();
        ui.lb_warningMessage->setMaximumHeight(0);
        ui.lb_warningMessage->hide();
        // Both fields become single lines of equal height.
        for (QWidget* field : {static_cast<QWidget*>(ui.te_msg), static_cast<QWidget*>(ui.te_status)}) {
            field->setMinimumHeight(25);
            field->setMaximumHeight(25);
        }
        // captionLabel made this caption 36 high; it shrinks along with its field, so that the two
        // stay on one line.
        ui.lb_text2->setFixedHeight(25);
        ui.le_titleSpacing_4->setFixedHeight(25);
        ui.verticalLayout_msg->setContentsMargins(0, 0, 0, 0);
        ui.horizontalLayout_te_status->setAlignment(ui.te_status, Qt::AlignVCenter);
    }
}

void Form7::syncContent()
{
    // Loads from the action into the widgets, in the constructor and again after a click on a
    // feature label. A form that stopped before its accounts were set up has nothing to load.
    if (!mAccounts)
        return;
    // 1. The stored account (adopting the first listed one when none is).
    QString storedId;
    if (mTwitterName)
        storedId = mTwitterName->accountId;
    else if (mLiveChat)
        storedId = mLiveChat->accountId;
    else if (mMixer)
        storedId = mMixer->accountId;
    else if (mTwitch)
        storedId = mTwitch->accountId;
    // Goes first, since it can store a new account in the action. The name is kept until the end,
    // where its entry is selected.
    const QString accountName = mAccounts->loadStoredAccount(storedId);

    // 2. The key's own value.
    if (mTwitterName || isKind("livechat.message") || isKind("mixer.message") || isKind("twitch.chatmessage")) {
        QString text;
        if (mTwitterName)
            text = mTwitterName->name;
        else if (mLiveChat)
            text = mLiveChat->msg;
        else if (mMixer)
            text = mMixer->msg;
        else if (mTwitch)
            text = mTwitch->msg;
        {
            // Holds back textChanged while the stored text goes in; after a feature click the
            // field is connected, and the slot would otherwise run twice.
            const QSignalBlocker blocker(mUi->te_msg);
            mUi->te_msg->setPlainText(text);
        }
        // Called by hand because the signal was blocked: it brings the counter up to date, stores
        // the text as the limit allows and saves the profile.
        onMsgTextChanged();
    } else if (isKind("twitch.slowchat") || isKind("mixer.slowchat") || isKind("twitch.playad") ||
               isKind("livechat.playad")) {
        // Example: a stored slowSec of 45 is not in the list, so findData returns -1 and no entry
        // is selected. The stored 45 survives, because onDurationCurrentIndexChanged ignores an
        // entry without data.
        int value = 0;
        if (isKind("twitch.slowchat"))
            value = mTwitch->slowSec;
        else if (isKind("mixer.slowchat"))
            value = mMixer->slowSec;
        else if (isKind("twitch.playad"))
            value = mTwitch->commercialLength;
        else
            value = mLiveChat->commercialLength;
        mUi->cb_duration->setCurrentIndex(mUi->cb_duration->findData(value));
    } else if (isKind("twitch.followerschat")) {
        const int index = mUi->cb_duration->findData(mTwitch->followersMin);
        // An unknown code leaves the entry already shown in place and the action unchanged.
        if (index >= 0)
            mUi->cb_duration->setCurrentIndex(index);
    } else if (isKind("twitch.streamtitle")) {
        // Both fields are blocked before either is filled. The slot writes both titles at once, so
        // a signal from the first field would store what te_status still shows over ChannelStatus
        // before that is loaded.
        const QSignalBlocker msgBlocker(mUi->te_msg);
        const QSignalBlocker statusBlocker(mUi->te_status);
        mUi->te_msg->setPlainText(mTwitch->ChannelGameTitle);
        mUi->te_status->setPlainText(mTwitch->ChannelStatus);
    }

    // 3. The stored account's entry shown as current.
    mAccounts->selectAccount(accountName);
}

// Called back by the account part with the id to store. The Twitter name action takes it as a
// plain field, the other three through their SetAccountId.
void Form7::writeAccountId(const QString& id)
{
    if (mTwitterName)
        mTwitterName->accountId = id;
    else if (mLiveChat)
        mLiveChat->SetAccountId(id);
    else if (mMixer)
        mMixer->SetAccountId(id);
    else if (mTwitch)
        mTwitch->SetAccountId(id);
}

void Form7::onAccountIndexChanged(int idx)
{
    if (mAccounts)
        mAccounts->pick(idx);
}

void Form7::openAccounts()
{
    AccountFormPart::openAccountsTab();
}

void Form7::onClickFeatureButton(ClickLabel* clb, QMouseEvent* e)
{
    // The shared handling has to come first, so that the values loaded next belong to the action
    // as the click leaves it. The lists are connected by now: a duration that changes during the
    // reload comes back through its slot, which writes the same value and saves.
    DetailViewForm::onClickFeatureButton(clb, e);
    syncContent();
}

void Form7::onDurationCurrentIndexChanged(QString text)
{
    // The stored number or code is the entry's own, not its (translated) text.
    Q_UNUSED(text);
    const QVariant data = mUi->cb_duration->currentData();
    // Without a current entry there is no data. Stopping here keeps toInt from turning that into 0
    // in the action.
    if (!data.isValid())
        return;
    // The followers code is read as a string, the other durations as numbers, matching the data
    // put in by fillDurations.
    if (isKind("twitch.slowchat"))
        mTwitch->slowSec = data.toInt();
    else if (isKind("twitch.followerschat"))
        mTwitch->followersMin = data.toString();
    else if (isKind("twitch.playad"))
        mTwitch->commercialLength = data.toInt();
    else if (isKind("livechat.playad"))
        mLiveChat->commercialLength = data.toInt();
    else if (isKind("mixer.slowchat"))
        mMixer->slowSec = data.toInt();
    else
        return;
    saveProfile();
}

void Form7::onMsgTextChanged()
{
    const int limit = characterLimit();
    // Two forms of the text are kept apart: value has gone through the limit handling, text is the
    // field's whole content. The fallback without mAccounts has no counter to update.
    const QString text = mUi->te_msg->toPlainText();
    const QString value =
        mAccounts ? mAccounts->updateCounter(mUi->lb_charNum, text, limit) : detailview::cutToLimit(text, limit);
    if (mTwitterName) {
        mTwitterName->name = value;
    } else if (mLiveChat) {
        mLiveChat->msg = value;
    } else if (mMixer) {
        mMixer->msg = value;
    } else if (mTwitch) {
        // Twitch keys of other kinds hide the message field, and nothing is stored for them here.
        if (isKind("twitch.chatmessage")) {
            mTwitch->msg = value;
        } else if (isKind("twitch.streamtitle")) {
            // Both titles whole: the service takes them as they are.
            mTwitch->ChannelGameTitle = text;
            // Written together with the game title whichever field changed, so both have to hold
            // loaded values before the slot runs.
            mTwitch->ChannelStatus = mUi->te_status->toPlainText();
        }
    }
    // Runs on each text change, so the profile is saved while the user types, without a separate
    // confirmation.
    saveProfile();
}

void Form7::keyPressEvent(QKeyEvent* event)
{
    // Names PropertyInspectorBase directly, so a key handler in a class between it and this form
    // would be passed over.
    PropertyInspectorBase::keyPressEvent(event);
}
