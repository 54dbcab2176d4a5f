/*
 * Works out where the program keeps its things: the user's data folder with logs, profiles and
 * cache, the temporary folder, and the program's own data such as templates, plugins and
 * translations. User paths are built on GetAppDataFolder, which creates the folders it names.
 * Program paths go through findProgramDataFolder, which needs the executable's path and remembers
 * its decision in a record guarded by a mutex. Most failures are logged here and reach the caller
 * as an empty string. The logs and temporary folders have a fallback of their own.
 */
#include "foundation/KTXApplicationInformation.h"

#include "foundation/DebugLog.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/KTXApplicationInformationTesting.h"
#include "foundation/Version.h"
#include "foundation/orv/OrvFile.h"
#include "platform/Folders.h"
#include "platform/InstanceLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <unistd.h>

ORV_DBG_MODULE("KTXApplicationInformation")

namespace {

// What is known of the program's place, shared by all threads; every access to the fields holds
// the mutex.
struct ProgramLocation
{
    std::mutex mutex;
    std::string executablePath; // empty until the first successful query
    // While true, both paths are answered exactly as given, even when empty, and the platform is
    // not asked.
    bool overridden = false;
    // Decided at the first ask (or given while overridden).
    std::string dataFolder;
};

ProgramLocation& programLocation()
{
    // Built at the first call, so it is ready even for callers that run before main().
    static ProgramLocation location;
    return location;
}

// The folder of the program's own data; false when the executable's path is
// unknown.
bool findProgramDataFolder(std::string* folder)
{
    // This call locks the same mutex and releases it before returning. It has to stay outside the
    // locked blocks below, as a std::mutex locked twice by one thread does not recover.
    if (GetTessalyPadExeFullPath().empty())
        return false;
    {
        ProgramLocation& location = programLocation();
        std::lock_guard<std::mutex> lock(location.mutex);
        // An overridden folder counts as decided even when it is empty; otherwise empty means "not
        // decided yet".
        if (location.overridden || !location.dataFolder.empty()) {
            *folder = location.dataFolder;
            return true;
        }
    }
    // Decided once: the folder stays the same for the whole run, and an
    // installed-layout folder passed over is said once.
    std::string passedOver;
    // The decision is made without holding the mutex, so two threads may both get here during the
    // first ask.
    const std::string decided = platform::programDataFolder(&passedOver);
    ProgramLocation& location = programLocation();
    std::lock_guard<std::mutex> lock(location.mutex);
    // Tested again because another thread or an override may have filled the record in the
    // meantime. The first result stays, a later one is dropped, and only the thread that stored
    // its result logs the folder passed over.
    if (!location.overridden && location.dataFolder.empty()) {
        location.dataFolder = decided;
        if (!passedOver.empty())
            KTXLOG("The installed-layout data folder %s: the program's data (plugins, profile templates, "
                   "translations) is looked for beside the executable, in %s",
                   passedOver.c_str(), decided.c_str());
    }
    *folder = location.dataFolder;
    return true;
}

// Creates folder (with its parents) when it is not an existing directory.
bool ensureFolder(const std::string& folder)
{
    return OrvFile_DirectoryExists(folder) || OrvFile_MakeDirectory(folder, true);
}

// Keeps the two failures apart, so that GetBuiltinTemplatePath can log each with its own message.
enum class TemplateFolder
{
    Found,
    NoExecutable,
    NotCreated,
};

// A template folder of the program's own data, created empty when missing.
// *path receives the folder's path once it is known.
TemplateFolder findTemplateFolder(const char* name, std::string* path)
{
    std::string folder;
    if (!findProgramDataFolder(&folder))
        return TemplateFolder::NoExecutable;
    *path = OrvFile_JoinPath(folder, name);
    return ensureFolder(*path) ? TemplateFolder::Found : TemplateFolder::NotCreated;
}

} // namespace

// Creates "Korvain" and then "TessalyPad" below it when missing, and returns an empty string as
// soon as one step fails. Nothing is remembered: each call looks at the disk again, so a folder
// deleted during the run is made anew.
std::string GetAppDataFolder()
{
    const std::string base = OrvFile_GetApplicationDataFolder(false);
    if (base.empty())
        return std::string();
    const std::string korvain = OrvFile_JoinPath(base, "Korvain");
    if (!ensureFolder(korvain)) {
        KTXLOG("Failed to create Korvain folder %s", korvain.c_str());
        return std::string();
    }
    const std::string folder = OrvFile_JoinPath(korvain, "TessalyPad");
    if (!ensureFolder(folder)) {
        KTXLOG("Failed to create Tessaly Pad folder %s", folder.c_str());
        return std::string();
    }
    return folder;
}

std::string GetTessalyPadExeFullPath()
{
    ProgramLocation& location = programLocation();
    std::lock_guard<std::mutex> lock(location.mutex);
    // Only a path that was found is kept. After a failed query the field is still empty, so the
    // next call asks again, and the path is logged once, when it is first found.
    if (location.executablePath.empty() && !location.overridden) {
        location.executablePath = platform::executablePath();
        if (!location.executablePath.empty())
            KTXLOG("Tessaly Pad path: %s", location.executablePath.c_str());
    }
    return location.executablePath;
}

void KTXApplicationInformation_SetProgramLocationForTesting(const std::string& executablePath,
                                                            const std::string& programDataFolder)
{
    ProgramLocation& location = programLocation();
    std::lock_guard<std::mutex> lock(location.mutex);
    location.overridden = true;
    location.executablePath = executablePath;
    location.dataFolder = programDataFolder;
}

void KTXApplicationInformation_ResetProgramLocationForTesting()
{
    ProgramLocation& location = programLocation();
    std::lock_guard<std::mutex> lock(location.mutex);
    // With both paths empty and the override off, the next ask queries the platform again.
    location.overridden = false;
    location.executablePath.clear();
    location.dataFolder.clear();
}

// Tries "logs" in the data folder first, then "logs" in the runtime folder, and returns an empty
// string when neither can be used. The reason for leaving the first is carried along in passedOver
// for the log line.
std::string KTXApplicationInformation::GetLogsFolder()
{
    // Why the data folder's "logs" cannot hold the log.
    std::string passedOver;
    const std::string dataFolder = GetAppDataFolder();
    if (dataFolder.empty()) {
        passedOver = "No data folder";
    } else {
        // A folder that exists may still refuse new files, so access is tested too: creating a
        // file in a folder takes both write and search permission.
        const std::string folder = OrvFile_JoinPath(dataFolder, "logs");
        if (!ensureFolder(folder))
            passedOver = "The logs folder " + folder + " cannot be made";
        else if (::access(folder.c_str(), W_OK | X_OK) != 0)
            passedOver = "The logs folder " + folder + " cannot be written to (" + std::strerror(errno) + ")";
        else
            return folder;
    }
    // Never the current folder, which may be anyone's: "logs" in the
    // program's runtime folder (beside its mailboxes), private to the user.
    std::string problem;
    const std::string runtime = platform::programRuntimeFolder(&problem);
    if (!runtime.empty()) {
        const std::string folder = runtime + "/logs";
        if (platform::ensurePrivateFolder(folder, &problem)) {
            KTXLOG("%s: the log is kept in %s", passedOver.c_str(), folder.c_str());
            return folder;
        }
    }
    // By now problem holds the message of whichever step failed, finding the runtime folder or
    // preparing "logs" in it.
    KTXLOG("No folder for the log: %s, and no runtime folder (%s)", passedOver.c_str(), problem.c_str());
    return std::string();
}

// Only names the folder, without creating it; GetOrCreateProfilesFolder does that. The suffix is
// appended directly, so "2" gives "Profiles2".
std::string KTXApplicationInformation::GetProfilesFolder(const std::string& suffix)
{
    return OrvFile_JoinPath(GetAppDataFolder(), "Profiles" + suffix);
}

std::string KTXApplicationInformation::GetOrCreateProfilesFolder(const std::string& suffix)
{
    const std::string folder = GetProfilesFolder(suffix);
    if (!ensureFolder(folder)) {
        KTXLOG("Failed to create the profiles folder %s", folder.c_str());
        return std::string();
    }
    return folder;
}

std::string KTXApplicationInformation::GetCacheDatabasePath()
{
    return OrvFile_JoinPath(GetAppDataFolder(), "Cache.db");
}

std::string KTXApplicationInformation::GetTemporaryFolder()
{
    std::string problem;
    const std::string folder = platform::programTemporaryFolder(&problem);
    if (!folder.empty())
        return folder;
    // The system's folder is shared with other programs, which is why RemoveTemporaryLeftovers
    // does not use this function.
    KTXLOG("No private temporary folder (%s): the system's is used", problem.c_str());
    return OrvFile_GetTempFolder();
}

QString KTXApplicationInformation::TemporaryTemplate(const QString& prefix, const QString& suffix)
{
    // The six X's are the part that QTemporaryFile replaces to get a unique name. Prefix "icon"
    // and suffix ".png" give "icon-XXXXXX.png" in the temporary folder, so the extension survives.
    return QString::fromStdString(GetTemporaryFolder()) + QLatin1Char('/') + prefix + QStringLiteral("-XXXXXX") +
           suffix;
}

int KTXApplicationInformation::RemoveTemporaryLeftovers()
{
    // Call this after taking the instance lock. Without it another instance may be running, and
    // the entries could be files it still uses.
    if (!platform::holdsInstanceLock())
        return 0;
    // Asks for the private folder directly: with the fallback of GetTemporaryFolder, the loop
    // below would delete other programs' files.
    const std::string folder = platform::programTemporaryFolder();
    if (folder.empty())
        return 0;
    int removed = 0;
    // Hidden and System bring in dot files, sockets and broken links, which a plain listing omits.
    // NoDotAndDotDot keeps the folder itself and its parent out of the removal.
    const QFileInfoList entries =
        QDir(QString::fromStdString(folder))
            .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // A link goes as a link: nothing is followed, and no mode changes
        // outside the folder.
        std::string problem;
        // An entry that cannot be removed is logged and the loop goes on; only the removed ones
        // are counted.
        if (platform::removeTreeWithoutFollowingLinks(QFile::encodeName(entry.filePath()).toStdString(), &problem)) {
            ++removed;
            KTXLOG("Removed %s, left by an earlier run", entry.filePath().toUtf8().constData());
        } else {
            KTXLOG("Could not remove %s, left by an earlier run: %s", entry.filePath().toUtf8().constData(),
                   problem.c_str());
        }
    }
    return removed;
}

// The template is a folder in spite of its file-like name, and it is created empty when missing,
// so a returned path exists but may hold nothing.
std::string KTXApplicationInformation::GetBuiltinTemplatePath(const char* name)
{
    std::string path;
    switch (findTemplateFolder(name, &path)) {
    case TemplateFolder::Found:
        return path;
    case TemplateFolder::NoExecutable:
        KTXLOG("Could not find Tessaly Pad exe path!");
        break;
    case TemplateFolder::NotCreated:
        KTXLOG("Could not create the missing template folder %s", path.c_str());
        break;
    }
    return std::string();
}

std::string KTXApplicationInformation::GetBuiltinDefaultProfilePath()
{
    return GetBuiltinTemplatePath("DefaultProfile.tyProfile");
}

std::string KTXApplicationInformation::GetBuiltinDefaultSubProfilePath()
{
    return GetBuiltinTemplatePath("DefaultSubProfile.tyProfile");
}

// Unlike the template folders, this one is not created or checked; the caller gets the path where
// plugins would be.
std::string KTXApplicationInformation::GetBuiltinPluginsPath()
{
    std::string folder;
    if (!findProgramDataFolder(&folder)) {
        KTXLOG("Could not find Tessaly Pad exe path!");
        return std::string();
    }
    return OrvFile_JoinPath(folder, "Plugins");
}

std::string KTXApplicationInformation::GetTranslationsFolderPath()
{
    std::string folder;
    if (!findProgramDataFolder(&folder)) {
        KTXLOG("Could not find Tessaly Pad exe path!");
        return std::string();
    }
    return OrvFile_JoinPath(folder, "Translations");
}

std::string KTXApplicationInformation::GetExecutableName()
{
    // Relies on the program's own name standing first in the list of image names.
    return GetTessalyPadImageNames().front();
}

std::string KTXApplicationInformation::GetVersion()
{
    return kTessalyPadVersion;
}

std::string KTXApplicationInformation::GetLanguageCode()
{
    // The language code is itself a translated text: a German translation would supply "de". With
    // no translation loaded, translate returns the key unchanged, which is taken to mean English.
    const QString code = QCoreApplication::translate("KTXApplicationInformation", "LOCALIZED_LANGUAGE_CODE");
    if (code == QLatin1String("LOCALIZED_LANGUAGE_CODE"))
        return "en";
    return code.toStdString();
}
