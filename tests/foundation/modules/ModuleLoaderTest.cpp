// The module loader against what may lie at a module's place: each file in
// a process of its own (a module once loaded stays), which must load the
// module or refuse it with one line in the log, and go on either way.
#include "BuildPaths.h"
#include "foundation/Modules.h"
#include "foundation/ModulesTesting.h"
#include "support/TestChild.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kMakeOutput = "tessalypad_make_sound_output";

// A child starts and ends an instrumented executable: under load (the
// stress runs) that alone can take a minute.
const int kChildMs = 180000;

// Exit codes of the child.
const int kChildLoaded = 0;
const int kChildRefused = 1;

// The suite's copy of a module file at path, cut to size bytes (-1: whole).
void copyModule(const char* from, const QString& path, qint64 size = -1)
{
    std::string content = readFile(from);
    ASSERT_FALSE(content.empty()) << from;
    if (size >= 0)
        content.resize(size_t(size));
    writeFile(path.toStdString(), content);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

} // namespace

// Loads the sound module from the folder named by the first argument, twice.
TP_TEST_CHILD(LoadSoundModule)
{
    if (argc < 2)
        return 20;
    KTXModules_SetFolderForTesting(argv[1]);
    LogCapture log;
    const QFunctionPointer first = KTXModuleFunction("sound", kMakeOutput);
    const QFunctionPointer second = KTXModuleFunction("sound", kMakeOutput);
    if (first != second || (first != nullptr) != KTXModuleLoaded("sound"))
        return 21;
    int lines = 0;
    for (const std::string& line : log.lines()) {
        if (line.find("sound module") != std::string::npos) {
            ++lines;
            std::printf("logged: %s\n", line.c_str());
        }
    }
    std::printf("problem: %s\n", KTXModuleProblem("sound").c_str());
    if (lines != 1)
        return 22;
    return first ? kChildLoaded : kChildRefused;
}

// Every kind of file at the module's place, and folders that others could
// change: the whole module of this build loads, anything else is refused with
// its reason, without a crash and without a call into it.
TEST(ModuleLoader, LoadsOnlyAWholeModuleOfThisBuildFromASafeFolder)
{
    struct Case
    {
        const char* name;
        std::function<void(const QString& root, QString* folder)> make;
        bool loads;
        const char* logged;
    };
    const QString module = QStringLiteral("/tessalypad-sound.so");
    const qint64 wholeSize = QFileInfo(QString::fromUtf8(TP_SOUND_MODULE)).size();
    ASSERT_GT(wholeSize, 16384);
    auto inFolder = [&](const std::function<void(const QString& path)>& put) {
        return [=](const QString& root, QString* folder) {
            *folder = root + "/modules";
            ASSERT_TRUE(QDir().mkdir(*folder));
            put(*folder + module);
        };
    };
    auto privateFolderIn = [&](mode_t parentMode) {
        return [=](const QString& root, QString* folder) {
            const QString parent = root + "/shared";
            ASSERT_TRUE(QDir().mkdir(parent));
            ASSERT_EQ(chmod(parent.toUtf8().constData(), parentMode), 0);
            *folder = parent + "/modules";
            ASSERT_TRUE(QDir().mkdir(*folder));
            copyModule(TP_SOUND_MODULE, *folder + module);
        };
    };
    std::vector<Case> cases = {
        {"the module of this build", inFolder([](const QString& path) { copyModule(TP_SOUND_MODULE, path); }), true,
         "Loaded the sound module"},
        {"no file", inFolder([](const QString&) {}), false, "No such file or directory"},
        {"an empty file", inFolder([](const QString& path) { writeFile(path.toStdString(), ""); }), false,
         "no ELF header"},
        {"cut at 4 KiB", inFolder([](const QString& path) { copyModule(TP_SOUND_MODULE, path, 4096); }), false,
         "cut short (4096 bytes)"},
        {"cut at half", inFolder([=](const QString& path) { copyModule(TP_SOUND_MODULE, path, wholeSize / 2); }), false,
         "cut short"},
        {"cut by one byte", inFolder([=](const QString& path) { copyModule(TP_SOUND_MODULE, path, wholeSize - 1); }),
         false, "cut short"},
        {"random bytes", inFolder([](const QString& path) {
             std::mt19937 random(7);
             std::string bytes(65536, '\0');
             for (char& byte : bytes)
                 byte = char(random());
             writeFile(path.toStdString(), bytes);
         }),
         false, "no ELF header"},
        {"another library", inFolder([](const QString& path) { copyModule(TP_UNRELATED_LIBRARY, path); }), false,
         "it has no tessalypad_module_identity"},
        {"a module of another build", inFolder([](const QString& path) { copyModule(TP_OTHER_BUILD_MODULE, path); }),
         false, "is of another build (Tessaly Pad 0.0, another build; the program: Tessaly Pad "},
        {"a module others may write", inFolder([](const QString& path) {
             copyModule(TP_SOUND_MODULE, path);
             chmod(path.toUtf8().constData(), 0666);
         }),
         false, "others than its owner may write to the file"},
        {"a folder others may write",
         [&](const QString& root, QString* folder) {
             inFolder([](const QString& path) { copyModule(TP_SOUND_MODULE, path); })(root, folder);
             ASSERT_EQ(chmod(folder->toUtf8().constData(), 0777), 0);
         },
         false, "/modules: others than its owner may write to it"},
        {"a folder its group may write",
         [&](const QString& root, QString* folder) {
             inFolder([](const QString& path) { copyModule(TP_SOUND_MODULE, path); })(root, folder);
             ASSERT_EQ(chmod(folder->toUtf8().constData(), 0775), 0);
         },
         false, "/modules: others than its owner may write to it"},
        {"a folder inside one others may write", privateFolderIn(0777), false,
         "/shared: others than its owner may write to it"},
        {"a folder inside a sticky one others may write (as in /tmp)", privateFolderIn(01777), true,
         "Loaded the sound module"},
        {"a link to the module",
         inFolder([](const QString& path) { ASSERT_TRUE(QFile::link(QString::fromUtf8(TP_SOUND_MODULE), path)); }),
         false, "a symbolic link, not the module itself"},
    };
    // Another account's folder, as one left in /tmp: only root can make it.
    if (geteuid() == 0) {
        cases.push_back({"another user's folder",
                         [&](const QString& root, QString* folder) {
                             inFolder([](const QString& path) { copyModule(TP_SOUND_MODULE, path); })(root, folder);
                             ASSERT_EQ(chown(folder->toUtf8().constData(), 65534, 65534), 0);
                         },
                         false, "/modules: belongs to another user"});
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        QString folder;
        test.make(root.path(), &folder);
        const TestChildResult child =
            runTestChild("LoadSoundModule", QProcessEnvironment::systemEnvironment(), {folder}, kChildMs);
        ASSERT_TRUE(child.finished) << child.output.constData();
        EXPECT_EQ(child.exitCode, test.loads ? kChildLoaded : kChildRefused) << child.output.constData();
        EXPECT_TRUE(child.output.contains(test.logged)) << child.output.constData();
    }
}

// A module of another build tells its callers why it gives nothing.
TEST(ModuleLoader, AModuleOfAnotherBuildAsksForARestart)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    copyModule(TP_OTHER_BUILD_MODULE, root.path() + "/tessalypad-sound.so");
    const TestChildResult child =
        runTestChild("LoadSoundModule", QProcessEnvironment::systemEnvironment(), {root.path()}, kChildMs);
    ASSERT_TRUE(child.finished) << child.output.constData();
    EXPECT_EQ(child.exitCode, kChildRefused) << child.output.constData();
    EXPECT_TRUE(child.output.contains("the program was updated while it ran and wants a restart\n"))
        << child.output.constData();
    EXPECT_TRUE(child.output.contains("problem: the program was updated while it ran and wants a restart"))
        << child.output.constData();
}

// The modules export their entry points and nothing else.
TEST(ModuleLoader, TheModulesExportOnlyTheirEntryPoints)
{
    const struct
    {
        const char* file;
        std::set<std::string> entryPoints;
    } modules[] = {
        {TP_SOUND_MODULE,
         {"tessalypad_make_sound_output", "tessalypad_make_sound_effect", "tessalypad_prepare_sound",
          "tessalypad_module_identity"}},
        {TP_WEB_MODULE, {"tessalypad_make_web_page", "tessalypad_module_identity"}},
    };
    for (const auto& module : modules) {
        SCOPED_TRACE(module.file);
        QProcess nm;
        nm.start(QStringLiteral("nm"), {"-D", "--defined-only", "--format=posix", QString::fromUtf8(module.file)});
        ASSERT_TRUE(nm.waitForFinished(60000));
        ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().constData();
        std::set<std::string> exported;
        for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                exported.insert(line.split(' ').value(0).toStdString());
        }
        EXPECT_EQ(exported, module.entryPoints);
    }
}
