/*
 * Runs the account box of a property form: fills it, turns its entries into account ids and stores
 * the chosen id through the form's writer before saving the profile. Accounts come first, then a
 * separator and "Add Account" as the last entry; with no accounts, "No Accounts" stands at the
 * top. Only account entries carry an id as item data, and that is how the other entries are told
 * apart. fill has to run before pick, which relies on this order.
 */
#include "editor/forms/AccountFormPart.h"

#include "editor/DetailView.h"
#include "editor/KeyItemGridView.h"
#include "editor/PropertyInspectorBase.h"
#include "foundation/DebugLog.h"
#include "gui/KTXComboBox.h"
#include "services/AccountMgr.h"

#include <QCoreApplication>
#include <QLabel>

namespace {

// The manager when it exists. The forms never create it: at run time the
// main window has made it long before any form opens.
AccountMgr* accountManager()
{
    return AccountMgr::instance();
}

// Guards the casts to AccountType. It relies on the account types being consecutive values; 0, for
// a form without accounts, falls outside.
bool isKnownType(int type)
{
    return type >= AccountTypeTwitter && type <= AccountTypeTipeeeStream;
}

} // namespace

AccountFormPart::AccountFormPart(PropertyInspectorBase* form, KTXComboBox* combo, int type, const char* context,
                                 IdWriter writeId)
    : QObject(form), mForm(form), mCombo(combo), mType(type), mContext(context), mWriteId(std::move(writeId))
{
}

AccountFormPart::~AccountFormPart() = default;

bool AccountFormPart::fill(const AccountVisitor& eachAccount)
{
    AccountMgr* manager = accountManager();
    if (!manager || !mCombo)
        return false;
    if (isKnownType(mType)) {
        const QList<AccountAbstract*> accounts = manager->GetSortedAccountsOfType(AccountType(mType));
        for (AccountAbstract* account : accounts) {
            if (!account)
                continue;
            mCombo->addItem(account->displayName(), account->uniqueId());
            if (eachAccount)
                eachAccount(account);
        }
    }
    mCombo->addItem(QCoreApplication::translate(mContext, "Add Account"), QVariant());
    // Counted before the separator goes in, so count - 1 is the place of "Add Account". Two
    // accounts give 3, and the separator lands at index 2, pushing "Add Account" to 3. In a box
    // that started empty, a count of 1 means that no account was added.
    const int count = mCombo->count();
    mCombo->insertSeparator(count - 1);
    if (count <= 1) {
        mCombo->insertItem(0, QCoreApplication::translate(mContext, "No Accounts"), QVariant());
        mCombo->setCurrentIndex(0);
    }
    return true;
}

QString AccountFormPart::existingAccountIdAt(int index) const
{
    AccountMgr* manager = accountManager();
    if (!manager || !mCombo || !isKnownType(mType))
        return QString();
    const QString id = mCombo->itemData(index).toString();
    // The separator, "Add Account", "No Accounts" and an index out of range all have no data and
    // end here.
    if (id.isEmpty())
        return QString();
    // The box may still list an account that has since been removed, so the id is returned only if
    // the manager finds it.
    AccountAbstract* account = manager->FindAccount(AccountType(mType), id);
    return account ? account->uniqueId() : QString();
}

QString AccountFormPart::loadStoredAccount(const QString& storedId)
{
    AccountMgr* manager = accountManager();
    if (!manager)
        return QString();
    QString name;
    if (isKnownType(mType) && !storedId.isEmpty()) {
        if (AccountAbstract* account = manager->FindAccount(AccountType(mType), storedId))
            name = account->displayName();
    }
    // Only a key with no stored account gets a default: the first entry that still leads to an
    // account is written as its choice. A stored id whose account is gone is kept, and the
    // returned name is empty.
    if (storedId.isEmpty() && mCombo && mCombo->count() > 0) {
        for (int i = 0; i < mCombo->count(); ++i) {
            const QString id = existingAccountIdAt(i);
            if (id.isEmpty())
                continue;
            if (mWriteId)
                mWriteId(id);
            if (AccountAbstract* account = manager->FindAccount(AccountType(mType), id))
                name = account->displayName();
            break;
        }
        // Saves even when no entry led to an account.
        if (mForm)
            mForm->saveProfile();
    }
    return name;
}

void AccountFormPart::selectAccount(const QString& name)
{
    if (!mCombo || name.isEmpty())
        return;
    mCombo->setCurrentText(name);
}

AccountFormPart::PickResult AccountFormPart::pick(int index, QString* chosenId)
{
    AccountMgr* manager = accountManager();
    if (!manager || !mCombo || index < 0 || index >= mCombo->count())
        return Ignored;
    if (index == mCombo->count() - 1) {
        // "Add Account" is an action rather than a choice, so neither the writer nor saveProfile
        // is called on this path.
        openAccountsTab();
        // Back on the last account (or "No Accounts"): the pick chose nothing.
        mCombo->setCurrentIndex(mCombo->count() - 3);
        // The step back by three skips "Add Account" and the separator: with two accounts the
        // count is 4 and index 1, the second account, is selected; with none it is 3 and index 0.
        return AddAccount;
    }
    const QString data = mCombo->itemData(index).toString();
    if (data.isEmpty())
        return Ignored;
    QString id = data;
    // With mCheckPick set, the account must still exist at the moment of the pick; otherwise the
    // id in the box is taken as it is.
    if (mCheckPick) {
        id = existingAccountIdAt(index);
        if (id.isEmpty()) {
            KTXLOG("AccountFormPart::pick: the account picked is no longer linked; nothing changes");
            return Ignored;
        }
    }
    // The writer runs before saveProfile, so that the save includes the new id.
    if (mWriteId)
        mWriteId(id);
    if (mForm)
        mForm->saveProfile();
    if (chosenId)
        *chosenId = id;
    return Chosen;
}

void AccountFormPart::openAccountsTab()
{
    if (!mainWindowObject())
        return;
    if (KeyItemGridView* view = mainWindowKeyGridView())
        view->showPreference(true);
}

QString AccountFormPart::counterText(const char* context, int length, int limit)
{
    // A text exactly at the limit is still normal: 140 of 140 is plain, 141 of 140 turns the first
    // number red.
    if (length > limit)
        return QCoreApplication::translate(context, "<font color=\"red\">%1</font> / %2").arg(length).arg(limit);
    return QCoreApplication::translate(context, "%1 / %2").arg(length).arg(limit);
}

QString AccountFormPart::updateCounter(QLabel* counter, const QString& text, int limit) const
{
    // The counter shows the length before cutting, so the user sees by how much the text is over,
    // while the caller gets the text cut to the limit.
    if (counter)
        counter->setText(counterText(mContext, text.size(), limit));
    return detailview::cutToLimit(text, limit);
}
