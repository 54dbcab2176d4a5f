/*
 * Records the request as fixed text through KTXBridgeCalls_Record; the singleton holds no state
 * itself.
 */
#include "bridges/RekordoVueSync.h"

#include "bridges/KTXBridgeCalls.h"

RekordoVueSync* RekordoVueSync::GetInstance()
{
    static RekordoVueSync* instance = new RekordoVueSync();
    return instance;
}

void RekordoVueSync::reportCurrentState()
{
    KTXBridgeCalls_Record("RekordoVueSync::reportCurrentState()");
}
