/*
 * Turns each request into one line of text, the call with its argument spelled out as true or
 * false, and passes it to KTXBridgeCalls_Record; the singleton keeps no state.
 */
#include "bridges/OBS_Sync.h"

#include "bridges/KTXBridgeCalls.h"

OBS_Sync* OBS_Sync::GetInstance()
{
    static OBS_Sync* instance = new OBS_Sync();
    return instance;
}

void OBS_Sync::reqCurrentCollectionAndSceneName(bool inForeceRequest)
{
    KTXBridgeCalls_Record(std::string("OBS_Sync::reqCurrentCollectionAndSceneName(") +
                          (inForeceRequest ? "true" : "false") + ")");
}

void OBS_Sync::reportRecordingAndStreamingState(bool running)
{
    KTXBridgeCalls_Record(std::string("OBS_Sync::reportRecordingAndStreamingState(") + (running ? "true" : "false") +
                          ")");
}
