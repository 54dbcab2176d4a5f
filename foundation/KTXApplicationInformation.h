// The application's folders and fixed facts: the per-user data folder and
// what lies in it (logs, the profile store, "Cache.db"), the program's own
// data beside the executable (plugins, translations, the default-profile
// templates), the version, the executable's name and path, and the language
// code of the loaded translation.
//
// Per-user data lives in $XDG_DATA_HOME/Korvain/TessalyPad. The program's own
// data lies in <exe dir>/../share/tessalypad when that folder exists (an
// installed program), else in the executable's folder (a build tree).
//
// Paths are UTF-8, written with "/". The folder functions create missing
// folders on every call, as stated below; nothing is cached but the
// executable's path.
#pragma once

#include <QString>

#include <string>

class KTXApplicationInformation
{
public:
    // The data folder joined with "logs", created when missing. When there
    // is no data folder, or that folder cannot be made or written to (a
    // read-only home), "logs" beside the instance lock in the per-user
    // runtime folder (private to the user, like its parents), after a log
    // line that says why; empty (after a log line) when that cannot be had
    // either. Never a folder relative to the current one.
    static std::string GetLogsFolder();

    // The data folder joined with "Profiles" followed by the suffix; nothing
    // is created.
    static std::string GetProfilesFolder(const std::string& suffix);

    // The same folder, created with its parents when missing; empty when it
    // cannot be created.
    static std::string GetOrCreateProfilesFolder(const std::string& suffix);

    // The data folder joined with "Cache.db"; nothing is created.
    static std::string GetCacheDatabasePath();

    // The program's own folder for temporary files and folders: "tmp" in
    // the program's folder of the per-user runtime folder, private to the user
    // (platform::programTemporaryFolder); the system's temporary folder when
    // that cannot be had (logged).
    static std::string GetTemporaryFolder();
    // A name template for QTemporaryDir and QTemporaryFile in that folder:
    // "<folder>/<prefix>-XXXXXX<suffix>".
    static QString TemporaryTemplate(const QString& prefix, const QString& suffix = QString());
    // Removes what earlier runs left in the program's temporary folder
    // (cut short by a crash or a kill), and only while this process holds
    // the instance lock: no other instance can then be using any of it.
    // Answers how many entries were removed.
    static int RemoveTemporaryLeftovers();

    // The templates "DefaultProfile.tyProfile" and "DefaultSubProfile.tyProfile"
    // of the program's own data, created empty when missing; empty when the
    // folder cannot be had.
    static std::string GetBuiltinDefaultProfilePath();
    static std::string GetBuiltinDefaultSubProfilePath();

    // "Plugins" and "Translations" of the program's own data; nothing is
    // created. Empty when the executable's path is unknown.
    static std::string GetBuiltinPluginsPath();
    static std::string GetTranslationsFolderPath();

    // The executable's file name on this system: "tessalypad".
    static std::string GetExecutableName();

    // "2.2.0.5165".
    static std::string GetVersion();

    // The translation of "LOCALIZED_LANGUAGE_CODE" in the context
    // "KTXApplicationInformation" (every translation file carries its
    // language code there); "en" when no translation carries it.
    static std::string GetLanguageCode();

private:
    // The built-in template folder of that name beside the executable.
    static std::string GetBuiltinTemplatePath(const char* name);
};

// The per-user data folder $XDG_DATA_HOME/Korvain/TessalyPad, created level by
// level when missing; empty when it cannot be had (logged when a folder
// cannot be created).
std::string GetAppDataFolder();

// The running executable's full path, read once (/proc/self/exe) and then
// kept; empty when it cannot be read. Any thread may call it.
std::string GetTessalyPadExeFullPath();
