#include "actions/integrations/KA_XSplit.h"

#include "bridges/XSplitQt.h"

KA_XSplit::KA_XSplit(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}

void KA_XSplit::prepareForDisplay(KTXBridgeMask& mask)
{
    mask |= kKTXBridgeXSplit;
}

void KA_XSplit::SubscribeToXSplitState()
{
    XSplitQt* client = XSplitQt::GetInstance();
    if (!client || !client->IsConnected())
        return;
    // The client's answers and changes are not wired yet: a connected client
    // cannot occur before they are.
}
