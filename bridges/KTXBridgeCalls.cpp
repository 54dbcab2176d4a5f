/*
 * Keeps a mutex-guarded list that callers append to and tests take out whole.
 */
#include "bridges/KTXBridgeCalls.h"
#include "bridges/KTXBridgeCallsTesting.h"

#include "foundation/DebugLog.h"

#include <mutex>
#include <vector>

ORV_DBG_MODULE("KTXBridgeCalls")

namespace {

std::mutex gMutex;
std::vector<std::string>& calls()
{
    // Allocated once and never deleted, so recording during static destruction still finds a live
    // list.
    static std::vector<std::string>* list = new std::vector<std::string>();
    return *list;
}

} // namespace

void KTXBridgeCalls_Record(const std::string& call)
{
    KTXLOG("%s", call.c_str());
    std::lock_guard<std::mutex> lock(gMutex);
    calls().push_back(call);
}

std::vector<std::string> KTXBridgeCalls_TakeForTesting()
{
    std::lock_guard<std::mutex> lock(gMutex);
    std::vector<std::string> taken;
    taken.swap(calls());
    return taken;
}
