#include "services/mixer/KTXMixer.h"

#include "foundation/DebugLog.h"

#include <QCoreApplication>

ORV_DBG_MODULE("KTXMixer")

const char KTXMixer::kClosedReason[] = "Mixer closed on 22 July 2020";

QString KTXMixer::closedReason()
{
    return QCoreApplication::translate("KTXMixer", "Mixer closed on 22 July 2020.");
}

KTXMixer::KTXMixer(bool linkingOnly) : KTXServiceInstance(linkingOnly) {}

void KTXMixer::linkAccount(const QVariant& /*lastQuery*/, KTXAccountsSettingsMap /*settings*/,
                           KTXAccountsSettingsMap /*credentials*/, bool /*freshLogin*/)
{
    KTXLOG("%s: the account is not linked", kClosedReason);
    emit linkingFailed();
}

void KTXMixer::RepostLastMessage(const QVariant& /*lastMessage*/)
{
    KTXLOG("%s: nothing is sent", kClosedReason);
}
