/*
 * Builds the property form of a Streamlabs key and keeps its widgets and the key in step. The
 * constructor creates the rows for every kind of key, then hides those that the key's UUID does
 * not call for. syncContent carries the stored values from the key into the widgets, and the
 * change slots carry edits back into the key and save the profile. Alert profiles take a longer
 * path: requestProfiles asks the account's service, and the answer comes back later through a
 * queued signal to onProfileListUpdated. The members mStreamlabs and mAccounts stay null on a bare
 * form, so the methods that use them test them first.
 */
#include "editor/forms/Form4.h"

#include "actions/KTXAction.h"
#include "actions/integrations/KA_Streamlabs.h"
#include "editor/DetailView.h"
#include "editor/forms/AccountFormPart.h"
#include "editor/forms/FormTextEdit.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/KTXComboBox.h"
#include "gui/WidgetStyles.h"
#include "services/AccountMgr.h"
#include "services/streamlabs/KTXStreamlabs.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

constexpr char kPrefix[] = "com.korvain.tessalypad.streamlabs.";

QLabel* indentLabel(QWidget* form, const char* name, int height)
{
    auto* label = new QLabel(form);
    label->setObjectName(QString::fromLatin1(name));
    label->setFixedSize(10, height);
    return label;
}

// Whether the key is the one of that kind (the part after the prefix).
bool isKind(const KTXAction* action, const char* kind)
{
    // The whole UUID is compared, so "alert" does not also match "alert.pause" or "alert.mute". A
    // null action is of no kind.
    return action && action->GetUUID() == std::string(kPrefix) + kind;
}

} // namespace

// Creates all rows whatever the key is, because the kind is not known here; the constructor hides
// the ones that do not apply.
void Form4Ui::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("Form4"));
    common.setupUi(form);
    common.editorEndSpacer->changeSize(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding);

    // The account row: "Account:" and the combo in the common content row.
    lb_text1 = common.lb_text1;
    cb_account = formChoiceBox(form, "cb_account");
    cb_account->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    common.horizontalLayout_2->addWidget(cb_account);

    QVBoxLayout* captions = common.verticalLayout_2;
    QVBoxLayout* editors = common.verticalLayout_4;
    // The new rows go directly after the common content row. If that row has index 2 in the
    // caption column, captionEnd is 3, the profile caption lands at 3 and the message caption at
    // 4.
    const int captionEnd = captions->indexOf(common.horizontalLayout_7) + 1;
    const int editorEnd = editors->indexOf(common.horizontalLayout_2) + 1;

    // The note of the credits key, below the account, 10 pixels in.
    horizontalLayout_note = new QHBoxLayout();
    horizontalLayout_note->setObjectName(QStringLiteral("horizontalLayout_note"));
    horizontalLayout_note->setSpacing(0);
    onlyWorkForLiveLabel = new QLabel(form);
    onlyWorkForLiveLabel->setObjectName(QStringLiteral("onlyWorkForLiveLabel"));
    onlyWorkForLiveLabel->setMinimumHeight(24);
    horizontalLayout_note->addSpacing(10);
    horizontalLayout_note->addWidget(onlyWorkForLiveLabel);

    // The profile row.
    horizontalLayout_profileCaption = new QHBoxLayout();
    horizontalLayout_profileCaption->setObjectName(QStringLiteral("horizontalLayout_profileCaption"));
    lb_text2 = formCaptionLabel(form, "lb_text2");
    horizontalLayout_profileCaption->addWidget(lb_text2);
    horizontalLayout_profile = new QHBoxLayout();
    horizontalLayout_profile->setObjectName(QStringLiteral("horizontalLayout_profile"));
    horizontalLayout_profile->setSpacing(0);
    le_titleSpacing_profile = indentLabel(form, "le_titleSpacing_profile", 36);
    horizontalLayout_profile->addWidget(le_titleSpacing_profile);
    cb_profile = formChoiceBox(form, "cb_profile");
    cb_profile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    horizontalLayout_profile->addWidget(cb_profile);

    // The message row: the field is 80 high, its caption at its top.
    horizontalLayout_msgCaption = new QHBoxLayout();
    horizontalLayout_msgCaption->setObjectName(QStringLiteral("horizontalLayout_msgCaption"));
    lb_text3 = formCaptionLabel(form, "lb_text3");
    horizontalLayout_msgCaption->addWidget(lb_text3, 0, Qt::AlignTop);
    horizontalLayout_msg = new QHBoxLayout();
    horizontalLayout_msg->setObjectName(QStringLiteral("horizontalLayout_msg"));
    horizontalLayout_msg->setSpacing(0);
    le_titleSpacing_msg = indentLabel(form, "le_titleSpacing_msg", 80);
    horizontalLayout_msg->addWidget(le_titleSpacing_msg);
    te_msg = formMessageField(form, "te_msg");
    te_msg->setTypesTab(true);
    horizontalLayout_msg->addWidget(te_msg);

    captions->insertLayout(captionEnd, horizontalLayout_profileCaption);
    captions->insertLayout(captionEnd + 1, horizontalLayout_msgCaption);
    // The editor column gets three rows and the caption column two, since the note has no caption.
    // The columns still line up: the note shows only for the credits key, where the profile and
    // message rows are hidden.
    editors->insertLayout(editorEnd, horizontalLayout_note);
    editors->insertLayout(editorEnd + 1, horizontalLayout_profile);
    editors->insertLayout(editorEnd + 2, horizontalLayout_msg);

    retranslateUi();
}

void Form4Ui::retranslateUi()
{
    common.retranslateUi("Form4");
    lb_text1->setText(QCoreApplication::translate("Form4", "Account:"));
    lb_text2->setText(QCoreApplication::translate("Form4", "Profile:"));
    lb_text3->setText(QCoreApplication::translate("Form4", "Message:"));
    // The text, curly apostrophe included, is the key for the translation lookup; a changed
    // character here loses the existing translations.
    onlyWorkForLiveLabel->setText(QCoreApplication::translate("Form4", "Only works when you\u2019re live"));
    le_titleSpacing_profile->setText(QString());
    le_titleSpacing_msg->setText(QString());
}

Form4::Form4(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new Form4Ui)
{
    // Runs before the test for a bare form, so that ui() and the destructor find real widgets in
    // either case.
    mUi->setupUi(this);
    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare
    mStreamlabs = dynamic_cast<KA_Streamlabs*>(action);
    mChangeProfile = isKind(action, "changeprofile");
    mAlert = isKind(action, "alert");
    const bool twoStates =
        isKind(action, "alert.pause") || isKind(action, "alert.mute") || isKind(action, "alert.mediasharing");

    // The Refresh button gets its function only for the alert profile key, the one kind for which
    // onClickRefreshButton does anything.
    mUi->common.bind(this, mChangeProfile);
    detailview::setupCommonUi(this, detailview::formHeader(action), twoStates);

    mUi->onlyWorkForLiveLabel->setVisible(isKind(action, "playcredits"));
    applyWidgetStyle(mUi->common.lb_text, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->lb_text1, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->lb_text2, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->te_msg, kStyleInputField, QString());
    // A layout cannot be hidden itself, so each widget of the row is hidden and the row then takes
    // no height.
    if (!mChangeProfile) {
        mUi->lb_text2->hide();
        mUi->le_titleSpacing_profile->hide();
        mUi->cb_profile->hide();
    }
    if (!mAlert) {
        mUi->lb_text3->hide();
        mUi->le_titleSpacing_msg->hide();
        mUi->te_msg->hide();
    }

    if (!mStreamlabs)
        return; // not a Streamlabs key: nothing of its own to edit
    mAccounts = new AccountFormPart(this, mUi->cb_account, AccountTypeStreamlabs, "Form4",
                                    [this](const QString& id) { mStreamlabs->SetAccountId(id); });
    // Every listed account that has a service instance is connected, not just the key's own, so a
    // later change of account needs no new connection. In return onProfileListUpdated must filter
    // by account id. The queued connection makes the slot run from the event loop, even if a
    // service answers while the request is still being made.
    const bool filled = mAccounts->fill([this](AccountAbstract* account) {
        AccountMgr* manager = AccountMgr::instance();
        KTXServiceInstance* service =
            manager ? manager->FindServiceInstance(AccountTypeStreamlabs, account->uniqueId()) : nullptr;
        if (service)
            KTXSafeConnect::Connect(service, SIGNAL(alertProfileList(QString, QVariantList)), this,
                                    SLOT(onProfileListUpdated(QString, QVariantList)), Qt::QueuedConnection);
    });
    if (!filled)
        return; // no account manager: the common widgets only

    // Comes after fill, which connects the services, so the answer to the first profile request is
    // not missed. It comes before the connections below, so showing the stored values for the
    // first time does not run the change slots through signals.
    syncContent();

    KTXSafeConnect::Connect(mUi->cb_account, SIGNAL(currentIndexChanged(int)), this, SLOT(onAccountIndexChanged(int)));
    KTXSafeConnect::Connect(mUi->cb_profile, SIGNAL(currentIndexChanged(int)), this, SLOT(onProfileIndexChanged(int)));
    KTXSafeConnect::Connect(mUi->te_msg, SIGNAL(textChanged()), this, SLOT(onMsgTextChanged()));
}

// Deletes only the struct that holds the widget pointers; the widgets are children of the form and
// go later, in the QWidget destructor.
Form4::~Form4()
{
    // No signal of the message field may reach the form while it goes.
    mUi->te_msg->disconnect(this);
    delete mUi;
    mUi = nullptr;
}

int Form4::accountType()
{
    return AccountTypeStreamlabs;
}

void Form4::selectAccount(QString name)
{
    if (mAccounts)
        mAccounts->selectAccount(name);
}

void Form4::syncContent()
{
    if (!mAccounts || !mStreamlabs || !AccountMgr::instance())
        return;
    // Has to come before requestProfiles, which reads the account id from the key again and would
    // otherwise ask for the account held before the first listed one was adopted.
    const QString name = mAccounts->loadStoredAccount(mStreamlabs->accountId());
    if (mChangeProfile)
        requestProfiles(false);
    if (mAlert) {
        mUi->te_msg->setPlainText(mStreamlabs->msg());
        // Called directly because textChanged is not yet connected when the constructor runs
        // syncContent. It writes the text back into the key and saves the profile, so merely
        // opening the form of a test alert key saves too.
        onMsgTextChanged();
    }
    mAccounts->selectAccount(name);
}

// Returns before any result is there; the list arrives in onProfileListUpdated. Only the Refresh
// button passes force as true.
void Form4::requestProfiles(bool force)
{
    AccountMgr* manager = AccountMgr::instance();
    if (!manager || !mStreamlabs)
        return;
    const QString id = mStreamlabs->accountId();
    // The cast gives null both for a missing service and for one of another class; then nothing is
    // asked and the combo keeps its entries.
    auto* service = qobject_cast<KTXStreamlabs*>(manager->FindServiceInstance(AccountTypeStreamlabs, id));
    if (service)
        service->requestAlertProfileList(id, force);
}

void Form4::onClickFeatureButton(ClickLabel* clb, QMouseEvent* e)
{
    DetailViewForm::onClickFeatureButton(clb, e);
    syncContent();
}

void Form4::onClickRefreshButton()
{
    if (mChangeProfile)
        requestProfiles(true);
}

void Form4::onProfileListUpdated(QString accountId, QVariantList profiles)
{
    if (!mStreamlabs || accountId != mStreamlabs->accountId())
        return; // another account's list
    KTXComboBox* combo = mUi->cb_profile;
    // Without the block, clearing and refilling the combo would run onProfileIndexChanged, which
    // stores passing selections and saves the profile. The previous blocking state is put back at
    // the end.
    const bool blocked = combo->blockSignals(true);
    combo->clear();
    int stored = -1;
    int active = -1;
    for (const QVariant& element : profiles) {
        const QVariantMap profile = element.toMap();
        const QVariant id = profile.value(QStringLiteral("id"));
        combo->addItem(profile.value(QStringLiteral("name")).toString(), id);
        const int index = combo->count() - 1;
        // An entry without an id would convert to 0 and could pass for a stored profile 0, hence
        // the isValid test.
        if (id.isValid() && id.toInt() == mStreamlabs->activeProfile())
            stored = index;
        if (profile.value(QStringLiteral("active")).toBool())
            active = index;
    }
    // With ids 11, 12 and 13, 12 active and 13 stored, entry 2 is chosen; with 99 stored, no id
    // matches and the active entry 1 is taken; with no active one either, entry 0. An empty list
    // leaves the key's stored profile as it was.
    if (combo->count() > 0) {
        const int current = stored >= 0 ? stored : active >= 0 ? active : 0;
        combo->setCurrentIndex(current);
        mStreamlabs->setActiveProfile(combo->itemData(current).toInt());
    }
    combo->blockSignals(blocked);
}

void Form4::onAccountIndexChanged(int idx)
{
    if (!mAccounts)
        return;
    // The request reads the account id from the key, so the pick must come first. Any result other
    // than Chosen asks for nothing.
    if (mAccounts->pick(idx) == AccountFormPart::Chosen && mChangeProfile)
        requestProfiles(false);
}

void Form4::onProfileIndexChanged(int idx)
{
    // Qt reports index -1 when a combo loses its selection; this must not overwrite the stored
    // profile with the 0 that missing item data converts to.
    if (!mStreamlabs || idx < 0 || idx >= mUi->cb_profile->count())
        return;
    mStreamlabs->setActiveProfile(mUi->cb_profile->itemData(idx).toInt());
    saveProfile();
}

// Runs for each edit of the field and also straight from syncContent.
void Form4::onMsgTextChanged()
{
    if (!mStreamlabs)
        return;
    mStreamlabs->setMsg(mUi->te_msg->toPlainText());
    // Saved at once: a typed message must not wait for some later save.
    saveProfile();
}
