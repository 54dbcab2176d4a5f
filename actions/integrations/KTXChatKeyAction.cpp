/*
 * Runs a chat service's key from its row. Display adopts an account or starts the viewer polling;
 * a press passes isConfigured, then refreshes a viewers key or runs the call that callOfKind
 * finds. Account changes go through mSupport, which stops the polling before SetAccountId's
 * callback writes accountId and starts it again afterwards.
 */
#include "actions/integrations/KTXChatKeyAction.h"

KTXChatKeyAction::KTXChatKeyAction(const KTXPluginAction* definition, KTXProfileActionSettings* record,
                                   const KTXChatKeyRow& row)
    : KTXAction(definition, record), mRow(row), mSupport(this, this, accountId, row.service)
{
}

KTXChatKeyAction::~KTXChatKeyAction()
{
    // Done in the body, while accountId and mSupport still exist: stopping looks the instance up
    // by the account id.
    mSupport.stopViewersPolling();
}

void KTXChatKeyAction::prepareForDisplay(KTXBridgeMask& /*mask*/)
{
    // An adopted id goes through SetAccountId, which starts the polling itself; the second
    // callback serves a key that already has its account.
    mSupport.prepareForDisplay([this](const QString& id) { SetAccountId(id); },
                               [this] { mSupport.startViewersPolling(); });
}

bool KTXChatKeyAction::isConfigured() const
{
    if (accountId.isEmpty())
        return false;
    const AccountAbstract* account = mSupport.account();
    if (!account)
        return false;
    if (mRow.accountReady ? !mRow.accountReady(*account) : account->displayName().isEmpty())
        return false;
    return !mSupport.isKind(mRow.messageKind) || !msg.isEmpty();
}

const KTXChatKeyCall* KTXChatKeyAction::callOfKind() const
{
    for (const KTXChatKeyCall& call : mRow.calls) {
        if (mSupport.isKind(call.kind))
            return &call;
    }
    return nullptr;
}

bool KTXChatKeyAction::canRunInRoutine() const
{
    const KTXChatKeyCall* call = callOfKind();
    return call && call->runsInRoutine;
}

bool KTXChatKeyAction::ProcessKeyDown()
{
    if (!isConfigured())
        return false;
    if (mSupport.isViewersKind()) {
        mSupport.refreshKey();
        return true;
    }
    const KTXChatKeyCall* call = callOfKind();
    // A kind without an entry in the row sends nothing and still answers true.
    return call ? call->run(*this) : true;
}

bool KTXChatKeyAction::customTitle(std::string& title, bool forDevice) const
{
    return mSupport.customTitle(title, forDevice);
}

void KTXChatKeyAction::SetAccountId(const QString& id)
{
    mSupport.changeAccount(id, [this](const QString& newId) { accountId = newId; });
}

void KTXChatKeyAction::onViewersQueried(int numOfViewers, QString /*errMsg*/)
{
    mSupport.viewersQueried(numOfViewers);
}
