/*
 * Checks where the program puts its data, logs, profiles and shipped files, and what it falls back
 * to when a folder cannot be made or written to. The fixture points XDG_DATA_HOME into a temporary
 * folder; the tests then ask for paths and compare both the returned text and what is on disk. To
 * force a failure they put a plain file or a read-only folder in the way, and look for the reason
 * in the captured log. Environment, current folder and program location belong to the whole
 * process, so a change to them reaches later tests unless it is undone.
 */
#include "TestEnvironment.h"

#include "foundation/KTXApplicationInformation.h"
#include "foundation/KTXApplicationInformationTesting.h"
#include "foundation/Version.h"
#include "platform/FoldersTesting.h"
#include "platform/InstanceLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// False for a missing path as well as for a plain file; a link to a folder counts as a folder.
bool isDirectory(const std::string& path)
{
    return QFileInfo(QString::fromStdString(path)).isDir();
}

// True for files and folders alike, so a false answer shows that nothing at all was made at the
// path.
bool exists(const std::string& path)
{
    return QFileInfo::exists(QString::fromStdString(path));
}

// A regular file under which no folder can be created, not even by root.
std::string blockedFolder(const QTemporaryDir& dir)
{
    // Opening for writing is enough to create the empty file. Making a folder below it then fails
    // because a parent is no directory, which no access right can change. Calling this again for
    // the same folder gives the same path.
    QFile file(dir.filePath("plain-file"));
    file.open(QIODevice::WriteOnly);
    return (dir.filePath("plain-file") + "/sub").toStdString();
}

// Gives each test a data home of its own, in which nothing exists yet.
class ApplicationInformation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mDir.isValid());
        // Must be read before the next line overwrites it, since TearDown puts this value back.
        mSavedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(mDir.filePath("data")));
        // Only the expected name is put together here; the folder itself is left for the code
        // under test to create.
        mDataFolder = (mDir.filePath("data") + "/Korvain/TessalyPad").toStdString();
    }

    void TearDown() override
    {
        qputenv("XDG_DATA_HOME", mSavedDataHome);
        // Done here rather than in the tests that set a location, so that it also happens when an
        // ASSERT leaves a test early.
        KTXApplicationInformation_ResetProgramLocationForTesting();
    }

    // Removed with its contents when the fixture is destroyed, which is after TearDown.
    QTemporaryDir mDir;
    QByteArray mSavedDataHome;
    std::string mDataFolder;
};

TEST_F(ApplicationInformation, PerUserDataFolderLayout)
{
    // The call itself creates the folder, so it has to come before the look at the disk.
    EXPECT_EQ(GetAppDataFolder(), mDataFolder);
    EXPECT_TRUE(isDirectory(mDataFolder));

    EXPECT_EQ(KTXApplicationInformation::GetLogsFolder(), mDataFolder + "/logs");
    EXPECT_TRUE(isDirectory(mDataFolder + "/logs"));

    EXPECT_EQ(KTXApplicationInformation::GetProfilesFolder("V2"), mDataFolder + "/ProfilesV2");
    EXPECT_EQ(KTXApplicationInformation::GetProfilesFolder(""), mDataFolder + "/Profiles");
    // Checked between the two calls on purpose: the plain getter only names the folder, the next
    // call makes it.
    EXPECT_FALSE(exists(mDataFolder + "/ProfilesV2"));
    EXPECT_EQ(KTXApplicationInformation::GetOrCreateProfilesFolder("V2"), mDataFolder + "/ProfilesV2");
    EXPECT_TRUE(isDirectory(mDataFolder + "/ProfilesV2"));

    EXPECT_EQ(KTXApplicationInformation::GetCacheDatabasePath(), mDataFolder + "/Cache.db");
    // Asking for the path must not create the database file.
    EXPECT_FALSE(exists(mDataFolder + "/Cache.db"));
}

// Without a usable data folder the paths become relative, as the callers
// expect, and the failing level is logged; the log goes to the runtime
// folder (or nowhere), never into the current folder.
TEST_F(ApplicationInformation, UnusableDataFolderGivesRelativePaths)
{
    struct Case
    {
        const char* name;
        std::function<void()> block;
        const char* logged;
    };
    const Case cases[] = {
        {"data home under a file", [this] { qputenv("XDG_DATA_HOME", QByteArray::fromStdString(blockedFolder(mDir))); },
         "Failed to create Korvain folder"},
        {"TessalyPad is a file",
         [this] {
             // The case before left the data home under the plain file, so it is set back first.
             qputenv("XDG_DATA_HOME", QFile::encodeName(mDir.filePath("data")));
             // The upper folder is made properly, so that only the last level fails and the log
             // names that one instead.
             QDir().mkpath(mDir.filePath("data/Korvain"));
             QFile file(mDir.filePath("data/Korvain/TessalyPad"));
             file.open(QIODevice::WriteOnly);
         },
         "Failed to create Tessaly Pad folder"},
    };
    const std::string runtime = platform::programRuntimeFolder();
    // With an empty name the expected log folder would become "/logs" at the root of the file
    // system, so the test stops here.
    ASSERT_FALSE(runtime.empty());
    const std::string runtimeLogs = runtime + "/logs";
    QTemporaryDir workDir;
    const QString savedWorkDir = QDir::currentPath();
    // From here a relative path that is created by mistake lands in this empty folder, where the
    // check at the end finds it.
    ASSERT_TRUE(QDir::setCurrent(workDir.path()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.block();
        LogCapture log;
        EXPECT_EQ(GetAppDataFolder(), "");
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_EQ(KTXApplicationInformation::GetLogsFolder(), runtimeLogs);
        EXPECT_TRUE(isDirectory(runtimeLogs));
        // No slash in front: an empty data folder simply joined with "/ProfilesV2" would point at
        // the root of the file system.
        EXPECT_EQ(KTXApplicationInformation::GetProfilesFolder("V2"), "ProfilesV2");
        EXPECT_EQ(KTXApplicationInformation::GetCacheDatabasePath(), "Cache.db");
    }
    {
        SCOPED_TRACE("no runtime folder either");
        // The data home is still that of the last case, with a file in the place of TessalyPad, so
        // the data folder fails here too and the runtime folder is the next thing to take away.
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(blockedFolder(mDir)));
        ScopedEnv key("TESSALYPAD_TEST_INSTANCE_KEY", nullptr);
        platform::setUserMachineFolderBasesForTesting(blockedFolder(mDir), blockedFolder(mDir));
        LogCapture log;
        EXPECT_EQ(KTXApplicationInformation::GetLogsFolder(), "");
        EXPECT_TRUE(log.contains("No folder for the log"));
        platform::setUserMachineFolderBasesForTesting(std::string(), std::string());
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        qputenv("XDG_CACHE_HOME", savedCache);
    }
    // Hidden and system entries count as well, so nothing made through a relative path is
    // overlooked.
    EXPECT_TRUE(QDir(workDir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    // Has to happen before workDir goes out of scope, or the process would be left in a deleted
    // folder.
    QDir::setCurrent(savedWorkDir);
}

// A data folder that cannot be written to (a read-only home: here its
// folders without the owner's write right, which only an ordinary user
// heeds): the log goes to the runtime folder, and the log says why, rather
// than to a folder that holds no log file.
TEST_F(ApplicationInformation, AReadOnlyDataFolderKeepsTheLogInTheRuntimeFolder)
{
    QTemporaryDir runtime;
    // The checks below run as the ordinary user, who must own both folders to create entries in
    // them and change their modes. A group of -1 leaves the group as it is.
    ASSERT_EQ(::chown(QFile::encodeName(runtime.path()).constData(), ordinaryUserId(), gid_t(-1)), 0);
    ASSERT_EQ(::chown(QFile::encodeName(mDir.path()).constData(), ordinaryUserId(), gid_t(-1)), 0);
    ScopedEnv runtimeVariable("XDG_RUNTIME_DIR", runtime.path().toUtf8().constData());
    const std::string logs = mDataFolder + "/logs";
    const std::string runtimeLogs = runtime.path().toStdString() + "/Korvain/TessalyPad/logs";
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        const char* logged;
    };
    // 0500 lets the owner list and enter the folder but not add entries to it. An ASSERT inside
    // ends only the lambda, not the test.
    const auto readOnly = [](const std::string& folder) { ASSERT_EQ(::chmod(folder.c_str(), 0500), 0); };
    const Case cases[] = {
        {"no logs folder in it", [&] { readOnly(mDataFolder); }, "cannot be made"},
        {"a logs folder in it",
         [&] {
             // The first case left the data folder read-only, and without the write right the logs
             // folder could not be made in it.
             ASSERT_EQ(::chmod(mDataFolder.c_str(), 0700), 0);
             ASSERT_EQ(::mkdir(logs.c_str(), 0700), 0);
             readOnly(logs);
             readOnly(mDataFolder);
         },
         "cannot be written to (Permission denied)"},
    };
    ASSERT_TRUE(runAsOrdinaryUser([&] {
        // Creates the data folder while its parent can still be written to; the cases then take
        // the write right from it.
        ASSERT_EQ(GetAppDataFolder(), mDataFolder);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            c.prepare();
            LogCapture log;
            EXPECT_EQ(KTXApplicationInformation::GetLogsFolder(), runtimeLogs);
            EXPECT_TRUE(isDirectory(runtimeLogs));
            EXPECT_TRUE(
                log.contains("The logs folder " + logs + " " + c.logged + ": the log is kept in " + runtimeLogs));
        }
        ::chmod(mDataFolder.c_str(), 0700);
        ::chmod(logs.c_str(), 0700);
    }));
}

TEST_F(ApplicationInformation, ProgramDataBesideTheExecutable)
{
    const std::string share = mDir.filePath("share").toStdString();
    // The two arguments are unrelated paths, so the checks show that the results are built from
    // the second one.
    KTXApplicationInformation_SetProgramLocationForTesting("/opt/tp/bin/tessalypad", share);

    EXPECT_EQ(KTXApplicationInformation::GetBuiltinPluginsPath(), share + "/Plugins");
    EXPECT_EQ(KTXApplicationInformation::GetTranslationsFolderPath(), share + "/Translations");
    // Unlike the template folders below, the plugins folder is only named, not made.
    EXPECT_FALSE(exists(share + "/Plugins"));

    // A missing template folder is created empty; an existing one is kept.
    EXPECT_EQ(KTXApplicationInformation::GetBuiltinDefaultProfilePath(), share + "/DefaultProfile.tyProfile");
    EXPECT_TRUE(isDirectory(share + "/DefaultProfile.tyProfile"));
    // Serves as a marker: if the second call made the template folder anew, this file would be
    // gone.
    QFile manifest(QString::fromStdString(share + "/DefaultProfile.tyProfile/manifest.json"));
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    manifest.close();
    EXPECT_EQ(KTXApplicationInformation::GetBuiltinDefaultProfilePath(), share + "/DefaultProfile.tyProfile");
    EXPECT_TRUE(manifest.exists());
    EXPECT_EQ(KTXApplicationInformation::GetBuiltinDefaultSubProfilePath(), share + "/DefaultSubProfile.tyProfile");
    EXPECT_TRUE(isDirectory(share + "/DefaultSubProfile.tyProfile"));
}

TEST_F(ApplicationInformation, ProgramDataFailures)
{
    {
        SCOPED_TRACE("template folder cannot be created");
        // The executable is known here, so the empty result comes from the folder that cannot be
        // made.
        KTXApplicationInformation_SetProgramLocationForTesting("/opt/tp/bin/tessalypad", blockedFolder(mDir));
        LogCapture log;
        EXPECT_EQ(KTXApplicationInformation::GetBuiltinDefaultProfilePath(), "");
        EXPECT_TRUE(log.contains("DefaultProfile.tyProfile"));
    }
    {
        SCOPED_TRACE("executable path unknown");
        // The data folder given is usable, so the empty results below can come only from the
        // missing executable path.
        KTXApplicationInformation_SetProgramLocationForTesting("", mDir.path().toStdString());
        LogCapture log;
        EXPECT_EQ(KTXApplicationInformation::GetBuiltinPluginsPath(), "");
        EXPECT_EQ(KTXApplicationInformation::GetTranslationsFolderPath(), "");
        EXPECT_EQ(KTXApplicationInformation::GetBuiltinDefaultProfilePath(), "");
        EXPECT_EQ(KTXApplicationInformation::GetBuiltinDefaultSubProfilePath(), "");
        const std::vector<std::string> lines = log.lines();
        // One line for each of the four calls above: the failure is logged every time, not just
        // the first.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) {
                                    return line.find("Could not find Tessaly Pad exe path!") != std::string::npos;
                                }),
                  4);
        // Without an executable path no template folder may be made, even where it would have been
        // possible.
        EXPECT_FALSE(exists(mDir.filePath("DefaultProfile.tyProfile").toStdString()));
    }
}

TEST_F(ApplicationInformation, ExecutableAndFixedFacts)
{
    const std::string exe = GetTessalyPadExeFullPath();
    // The canonical path has symbolic links resolved, so a start through a link still gives the
    // real file.
    EXPECT_EQ(exe, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath().toStdString());
    EXPECT_EQ(GetTessalyPadExeFullPath(), exe);
    // A fixed name, even though the running executable is this test program.
    EXPECT_EQ(KTXApplicationInformation::GetExecutableName(), "tessalypad");
    EXPECT_EQ(KTXApplicationInformation::GetVersion(), kTessalyPadVersion);
    // Wants at least two groups of digits: "1.2" and "1.2.3" match, "1" and "1.2-beta" do not.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+(\\.\\d+)+$"))
                    .match(QString::fromLatin1(kTessalyPadVersion))
                    .hasMatch());
}

// Stands in for a loaded translation file and knows a single text, so the test needs no file on
// disk.
class LanguageCodeTranslator : public QTranslator
{
public:
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        if (QByteArray(context) == "KTXApplicationInformation" && QByteArray(sourceText) == "LOCALIZED_LANGUAGE_CODE")
            return QStringLiteral("de");
        // A null string tells Qt that this translator has no such text, so it goes on to other
        // translators and at last to the source text.
        return QString();
    }
    // The base class calls itself empty while no translation file is loaded, and none is loaded
    // here.
    bool isEmpty() const override { return false; }
};

TEST_F(ApplicationInformation, LanguageCodeComesFromTheLoadedTranslation)
{
    EXPECT_EQ(KTXApplicationInformation::GetLanguageCode(), "en");
    LanguageCodeTranslator translator;
    QCoreApplication::installTranslator(&translator);
    EXPECT_EQ(KTXApplicationInformation::GetLanguageCode(), "de");
    QCoreApplication::removeTranslator(&translator);
    // Back to "en" once the translator is removed, so the code has to be looked up anew rather
    // than kept from an earlier call.
    EXPECT_EQ(KTXApplicationInformation::GetLanguageCode(), "en");
}

} // namespace
