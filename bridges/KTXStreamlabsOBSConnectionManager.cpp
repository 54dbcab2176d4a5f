/*
 * Hands out one manager, created on first use and never deleted, and turns a reconnect request
 * into an entry in the bridge call record.
 */
#include "bridges/KTXStreamlabsOBSConnectionManager.h"

#include "bridges/KTXBridgeCalls.h"

KTXStreamlabsOBSConnectionManager* KTXStreamlabsOBSConnectionManager::GetInstance()
{
    static KTXStreamlabsOBSConnectionManager* instance = new KTXStreamlabsOBSConnectionManager();
    return instance;
}

void KTXStreamlabsOBSConnectionManager::ReconnectIfNeeded()
{
    KTXBridgeCalls_Record("KTXStreamlabsOBSConnectionManager::ReconnectIfNeeded()");
}
