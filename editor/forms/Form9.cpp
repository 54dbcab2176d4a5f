#include "editor/forms/Form9.h"

#include "actions/KTXAction.h"
#include "actions/integrations/KA_TipeeeStream.h"
#include "editor/DetailView.h"
#include "editor/forms/AccountFormPart.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/KTXComboBox.h"
#include "gui/WidgetStyles.h"
#include "services/AccountMgr.h"
#include "services/tipeeestream/KTXTipeeeStream.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

ORV_DBG_MODULE("Form9")

namespace {

QString tr9(const char* text)
{
    return QCoreApplication::translate("Form9", text);
}

// Empties a list; with nothing left to show, the button shows nothing
// either (the list itself keeps the text of its last entry).
void emptyList(KTXComboBox* list)
{
    list->clear();
    list->setText(QString());
}

// A list holding only its placeholder, which is current.
void showPlaceholder(KTXComboBox* list, const QString& text)
{
    list->clear();
    list->addItem(text, QVariant());
    list->setCurrentIndex(0);
}

// The id an entry carries; false for an entry without one (a placeholder).
bool entryId(const KTXComboBox* list, int index, uint32_t* id)
{
    const QVariant data = list->itemData(index);
    if (!data.isValid() || data.toString().isEmpty())
        return false;
    bool isNumber = false;
    const uint value = data.toUInt(&isNumber);
    if (!isNumber)
        return false;
    *id = value;
    return true;
}

} // namespace

void Form9Ui::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("Form9"));
    common.setupUi(form);
    common.editorEndSpacer->changeSize(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);

    // The account row: the common content row after le_titleSpacing_3.
    cb_account = formChoiceBox(form, "cb_account");
    common.horizontalLayout_2->addWidget(cb_account);

    // The captions of the scene and element rows, below "Account:".
    int captionIndex = common.verticalLayout_2->indexOf(common.horizontalLayout_7) + 1;
    horizontalLayout_8 = formCaptionRow(form, "horizontalLayout_8", &lb_text2, "lb_text2");
    common.verticalLayout_2->insertLayout(captionIndex++, horizontalLayout_8);
    horizontalLayout_9 = formCaptionRow(form, "horizontalLayout_9", &lb_text3, "lb_text3");
    common.verticalLayout_2->insertLayout(captionIndex, horizontalLayout_9);

    int rowIndex = common.verticalLayout_4->indexOf(common.horizontalLayout_2) + 1;
    horizontalLayout_10 =
        formListRow(form, "horizontalLayout_10", &le_titleSpacing_4, "le_titleSpacing_4", &cb_scene, "cb_scene");
    common.verticalLayout_4->insertLayout(rowIndex++, horizontalLayout_10);

    horizontalLayout_11 =
        formListRow(form, "horizontalLayout_11", &le_titleSpacing_5, "le_titleSpacing_5", &cb_source, "cb_source");
    common.verticalLayout_4->insertLayout(rowIndex, horizontalLayout_11);

    retranslateUi();
}

void Form9Ui::retranslateUi()
{
    common.retranslateUi("Form9");
    common.lb_text1->setText(tr9("Account:"));
    lb_text2->setText(tr9("Scene:"));
    lb_text3->setText(tr9("Element:"));
    le_titleSpacing_4->setText(QString());
    le_titleSpacing_5->setText(QString());
    cb_account->setText(QString());
    cb_scene->setText(QString());
    cb_source->setText(QString());
}

Form9::Form9(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new Form9Ui)
{
    mUi->setupUi(this);
    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare

    mEditedState = action->GetCurrentStateIndex();
    mUi->common.bind(this, true);
    detailview::setupCommonUi(this, detailview::formHeader(action), true);

    mSyncing = false;
    if (!AccountMgr::instance())
        return;
    mTipeee = dynamic_cast<KA_TipeeeStream*>(action);
    // The picked id is written as it stands: the lists of the new account
    // decide whether it still exists.
    mAccounts = new AccountFormPart(this, mUi->cb_account, AccountTypeTipeeeStream, "Form9", [this](const QString& id) {
        if (mTipeee)
            mTipeee->SetAccountId(id);
    });
    mAccounts->setChecksPickedAccount(false);
    QStringList listed;
    if (!mAccounts->fill([&listed](AccountAbstract* account) { listed << account->uniqueId(); }))
        return;

    syncContent(true);

    applyWidgetStyle(mUi->common.lb_text1, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->lb_text2, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->lb_text3, kStyleFieldLabel, QString());

    // Only now: what the build above changed reaches none of the slots.
    KTXSafeConnect::Connect(mUi->cb_account, SIGNAL(currentIndexChanged(int)), this, SLOT(onAccountIndexChanged(int)));
    KTXSafeConnect::Connect(mUi->cb_scene, SIGNAL(currentIndexChanged(int)), this, SLOT(onSceneIndexChanged(int)));
    KTXSafeConnect::Connect(mUi->cb_source, SIGNAL(currentIndexChanged(int)), this, SLOT(onSourceIndexChanged(int)));
    if (AccountMgr* accounts = AccountMgr::instance()) {
        for (const QString& id : listed) {
            auto* service = qobject_cast<KTXTipeeeStream*>(accounts->FindServiceInstance(AccountTypeTipeeeStream, id));
            if (!service)
                continue;
            KTXSafeConnect::Connect(service, &KTXTipeeeStream::sceneInfoListUpdated, this,
                                    &Form9::onSceneInfoListUpdated);
            KTXSafeConnect::Connect(service, &KTXTipeeeStream::sourceInfoListUpdated, this,
                                    &Form9::onSourceInfoListUpdated);
        }
    }
    if (listed.isEmpty())
        mUi->cb_account->setCurrentIndex(0); // "No Accounts"
}

Form9::~Form9()
{
    delete mUi;
    mUi = nullptr;
}

int Form9::accountType()
{
    return AccountTypeTipeeeStream;
}

void Form9::selectAccount(QString name)
{
    if (mAccounts)
        mAccounts->selectAccount(name);
}

void Form9::syncContent(bool refresh)
{
    AccountMgr* accounts = AccountMgr::instance();
    if (!accounts || !mTipeee || !mAccounts)
        return;
    mSyncing = true;
    bool changed = false;
    QString apiKey;

    // An action without account takes the first listed one that still
    // exists.
    if (mTipeee->accountId().isEmpty()) {
        mAccounts->loadStoredAccount(QString());
        changed = !mTipeee->accountId().isEmpty();
    }
    const QString accountId = mTipeee->accountId();
    if (AccountAbstract* account = accounts->FindAccount(AccountTypeTipeeeStream, accountId)) {
        mAccounts->selectAccount(account->displayName());
        apiKey = GetAccountApiKey(account);
    }

    auto* service = qobject_cast<KTXTipeeeStream*>(accounts->FindServiceInstance(AccountTypeTipeeeStream, accountId));
    if (!service) {
        KTXLOG("Can't find KTXTipeeeStream instance");
    } else {
        KTXComboBox* scenes = mUi->cb_scene;
        KTXComboBox* sources = mUi->cb_source;
        showPlaceholder(scenes, tr9("Updating Scene List\u2026"));
        showPlaceholder(sources, tr9("Updating Source List\u2026"));
        if (refresh) {
            service->requestSceneList(apiKey);
        } else if (service->queryState == 1) {
            // The scene list is on its way: the placeholders stay.
        } else if (service->sceneInfoList().isEmpty()) {
            // Failed, without API key, or no remote scene: nothing to choose;
            // the stored ids stay.
            emptyList(scenes);
            emptyList(sources);
        } else {
            const QList<KTXTipeeeStreamSceneInfo> sceneList = service->sceneInfoList();
            scenes->clear();
            int selected = 0;
            for (int i = 0; i < sceneList.size(); ++i) {
                scenes->addItem(sceneList[i].name, uint(sceneList[i].id));
                if (sceneList[i].id == mTipeee->sceneId())
                    selected = i;
            }
            scenes->setCurrentIndex(selected);
            const KTXTipeeeStreamSceneInfo& scene = sceneList[selected];
            mTipeee->SetSceneId(scene.id);
            changed = true;

            if (service->queryState == 2) {
                // An item list is on its way; its report fills the row.
            } else if (service->sourceListSceneToken() == scene.token) {
                // Items fetched for this very scene.
                const QList<KTXTipeeeStreamSourceInfo> items = service->sourceInfoList();
                emptyList(sources);
                if (!items.isEmpty()) {
                    int chosen = 0;
                    for (int i = 0; i < items.size(); ++i) {
                        const KTXTipeeeStreamSourceInfo& item = items[i];
                        QString text = item.name;
                        if (!item.triggerable)
                            text = tr9("%1 (disabled)").arg(item.name);
                        else if (!item.active)
                            text = tr9("%1 (inactive)").arg(item.name);
                        sources->addItem(text, uint(item.id));
                        if (item.id == mTipeee->sourceId())
                            chosen = i;
                    }
                    sources->setCurrentIndex(chosen);
                    mTipeee->SetSourceId(items[chosen].id);
                }
            } else {
                // The cached items belong to another scene (or to none):
                // never shown for this one.
                service->requestSourceList(scene.token, apiKey);
            }
        }
    }

    mSyncing = false;
    if (changed)
        saveProfile();
}

void Form9::onAccountIndexChanged(int idx)
{
    if (!AccountMgr::instance() || !mAccounts)
        return;
    if (mSyncing && idx != mUi->cb_account->count() - 1)
        return;
    if (mAccounts->pick(idx) != AccountFormPart::Chosen)
        return;
    // The stored scene and element stay until the new account's lists
    // decide them.
    syncContent(true);
}

void Form9::onSceneIndexChanged(int idx)
{
    if (mSyncing || !mTipeee)
        return;
    uint32_t id = 0;
    if (!entryId(mUi->cb_scene, idx, &id)) {
        // The placeholder chooses nothing: the stored scene stays.
        KTXLOG("No scene behind entry %d; the stored scene stays", idx);
        return;
    }
    mTipeee->SetSceneId(id);
    saveProfile();
    syncContent(false);
}

void Form9::onSourceIndexChanged(int idx)
{
    if (mSyncing || !mTipeee)
        return;
    uint32_t id = 0;
    if (!entryId(mUi->cb_source, idx, &id)) {
        KTXLOG("No element behind entry %d; the stored element stays", idx);
        return;
    }
    mTipeee->SetSourceId(id);
    saveProfile();
}

void Form9::onSceneInfoListUpdated(QString accountId)
{
    if (mTipeee && accountId == mTipeee->accountId())
        syncContent(false);
}

void Form9::onSourceInfoListUpdated(QString accountId)
{
    if (mTipeee && accountId == mTipeee->accountId())
        syncContent(false);
}

void Form9::onClickRefreshButton()
{
    syncContent(true);
}
