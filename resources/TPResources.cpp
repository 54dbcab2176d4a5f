/*
 * Runs the resource registration once per process, guarded by a function-local flag.
 */
#include "resources/TPResources.h"

#include <QtGlobal>

#include <mutex>

void TPResources_Init()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(tp_resources); });
}
