#include "actions/integrations/KA_TwitterName.h"

#include "foundation/DebugLog.h"
#include "services/twitter/KTXTwitter.h"

ORV_DBG_MODULE("KA_TwitterName")

namespace {

const char kNameSignal[] = "2nameChanged(int,QString)";
const char kNameSlot[] = "1onTwitterNameChanged(int,QString)";

// The stored authorisation is no longer valid: sign in again.
constexpr int kTwitterInvalidToken = 89;

KTXServiceActionConstants twitterNameConstants()
{
    KTXServiceActionConstants constants{};
    constants.type = AccountTypeTwitter;
    constants.className = "KA_TwitterName";
    constants.instanceNotFound = "Can't find twitter instance according account!";
    constants.freshLoginError = kTwitterInvalidToken;
    constants.relinkFreshText = "Got Twitter error that requires relinking";
    constants.relinkUnreachableText = "Got Twitter error that requires relinking (suppose network is reachable)";
    constants.errorFormat = "Got Twitter error %d";
    constants.accountNotFound = "Could not find Twitter account";
    constants.logsMissingAccountMgr = false;
    return constants;
}

} // namespace

KA_TwitterName::KA_TwitterName(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record), mSupport(this, this, accountId, twitterNameConstants())
{
}

bool KA_TwitterName::isConfigured() const
{
    if (name.isEmpty() || accountId.isEmpty())
        return false;
    const AccountAbstract* account = mSupport.account();
    return account && !account->displayName().isEmpty();
}

bool KA_TwitterName::ProcessKeyDown()
{
    if (!isConfigured())
        return false;
    changeName(name);
    return true;
}

void KA_TwitterName::setSettings(const nlohmann::json& settings)
{
    accountId = KTXServiceActionSupport::readString(settings, "accountId", QString());
    name = KTXServiceActionSupport::readString(settings, "name", QString());
}

nlohmann::json KA_TwitterName::getSettings() const
{
    return nlohmann::json{{"accountId", accountId.toStdString()}, {"name", name.toStdString()}};
}

void KA_TwitterName::changeName(const QString& newName)
{
    KTXServiceRequest request;
    request.operation = "changeName";
    request.signal = kNameSignal;
    request.slot = kNameSlot;
    request.gap = {5000, "Can't change twitter name in next %dsecs!"};
    auto* service = qobject_cast<KTXTwitter*>(mSupport.beginRequest(request));
    if (service)
        service->ChangeName(newName);
}

void KA_TwitterName::RelinkAfterAuthenticationError(const QString& newName, bool freshLogin)
{
    mSupport.relink(QVariant(newName), freshLogin);
}

void KA_TwitterName::onTwitterNameChanged(int errNo, QString messageWithMedia)
{
    const KTXServiceOutcome outcome = mSupport.handleResult("onTwitterNameChanged", errNo, QVariant(messageWithMedia),
                                                            kNameSignal, kNameSlot, true, !messageWithMedia.isEmpty());
    if (outcome == KTXServiceOutcome::Succeeded) {
        mSupport.log("onTwitterNameChanged", "POSTED Twitter Name Change: %s", messageWithMedia.toUtf8().constData());
        mSupport.showResult(false);
    }
}
