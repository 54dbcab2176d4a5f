// Test seams of the Streamlabs OBS connection; the program never includes
// this header.
#pragma once

#include "bridges/slobs/KTXStreamlabsOBSConnectionManager.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

class KTXStreamlabsOBSTestAccess
{
public:
    // A manager of the test's own beside the singleton; it connects at once,
    // as the singleton does.
    static std::unique_ptr<KTXStreamlabsOBSConnectionManager> Create();
    // Sees every parsed message before the manager handles it.
    static void SetMessageObserver(KTXStreamlabsOBSConnectionManager* manager,
                                   std::function<void(const nlohmann::json&)> observer);
    // With a recorder, SendRequest hands each line to it and sends nothing
    // (nor connects).
    static void SetRequestRecorder(KTXStreamlabsOBSConnectionManager* manager,
                                   std::function<void(const std::string&)> recorder);
    // The manager's current socket (null when there is none).
    static QTcpSocket* Socket(KTXStreamlabsOBSConnectionManager* manager);
    // Moves the start of a pending collection switch back by ms.
    static void AgeCollectionSwitch(KTXStreamlabsOBSConnectionManager* manager, int64_t ms);
    static bool IsCollectionSwitchPending(KTXStreamlabsOBSConnectionManager* manager);
    // Hands a message to the manager as if it had been read.
    static void Dispatch(KTXStreamlabsOBSConnectionManager* manager, const nlohmann::json& message);
};

// Replaces the process check of the reconnect timer (asked with the
// executable name); null restores the real one.
void KTXStreamlabsOBS_SetProcessLookupForTesting(std::function<bool(const std::string&)> lookup);
// Replaces the lookup of the uid that owns the server's end of a new
// connection; null restores the real one.
void KTXStreamlabsOBS_SetServerUidLookupForTesting(
    std::function<std::optional<uid_t>(uint16_t serverPort, uint16_t clientPort)> lookup);
