#include "app/Startup.h"

#include "foundation/DebugLog.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/orv/OrvFile.h"

std::string LogFilePath(const std::string& folder, int number)
{
    return folder + "/TessalyPad" + std::to_string(number) + ".log";
}

void RotateLogs()
{
    const std::string folder = KTXApplicationInformation::GetLogsFolder();
    if (folder.empty())
        return;
    const std::string oldest = LogFilePath(folder, 9);
    if (OrvFile_FileExists(oldest) && !OrvFile_DeleteFile(oldest))
        KTXLOG("Failed to delete the old logs file %s", oldest.c_str());
    for (int number = 8; number >= 0; --number) {
        const std::string from = LogFilePath(folder, number);
        const std::string to = LogFilePath(folder, number + 1);
        if (OrvFile_FileExists(from) && !OrvFile_Rename(from, to))
            KTXLOG("Failed to rename the old logs file %s to %s", from.c_str(), to.c_str());
    }
}

bool IsAnotherInstanceRunning()
{
    for (const std::string& name : GetTessalyPadImageNames()) {
        if (isOtherInstanceRunning(name))
            return true;
    }
    return false;
}
