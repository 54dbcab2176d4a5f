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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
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
const int kChildNoNamespace = 3;

// Whom the child's account database makes the user share the user's
// primary group with (the system's own database: kSystem).
enum class Accounts
{
    kSystem,
    kNoOne,
    kAMember,
    kAnAccountOfThatPrimaryGroup,
};

// A passwd and a group file for Accounts (in folder): the running user, of
// a primary group named as the user, and nobody.
void writeAccounts(const QString& folder, Accounts accounts)
{
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    const std::string name = user->pw_name;
    const std::string uid = std::to_string(getuid());
    const std::string gid = std::to_string(getgid());
    std::string passwdFile = name + ":x:" + uid + ":" + gid + "::/nonexistent:/bin/sh\n" +
                             "nobody:x:65534:65534::/nonexistent:/usr/sbin/nologin\n";
    std::string groupFile = "nogroup:x:65534:\n" + name + ":x:" + gid + ":";
    if (accounts == Accounts::kAMember)
        groupFile += name + ",nobody";
    if (accounts == Accounts::kAnAccountOfThatPrimaryGroup)
        passwdFile += "tp-other:x:" + std::to_string(getuid() + 4242) + ":" + gid + "::/nonexistent:/bin/sh\n";
    groupFile += "\n";
    writeFile((folder + "/passwd").toStdString(), passwdFile);
    writeFile((folder + "/group").toStdString(), groupFile);
}

// Makes the accounts in folder the process's own, in a mount namespace of
// its own (taken while the process has one thread): its passwd and group
// files over the system's. False when the system does not allow it.
bool useAccountsIn(const char* folder)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::printf("No private mount namespace: %s\n", std::strerror(errno));
        return false;
    }
    for (const char* file : {"passwd", "group"}) {
        const std::string from = std::string(folder) + "/" + file;
        const std::string to = std::string("/etc/") + file;
        if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            std::printf("Cannot put %s over %s: %s\n", from.c_str(), to.c_str(), std::strerror(errno));
            return false;
        }
    }
    // A name service cache would answer from the system's files.
    struct stat info;
    if (stat("/run/nscd", &info) == 0 && ::mount("tmpfs", "/run/nscd", "tmpfs", 0, "size=16k") != 0) {
        std::printf("Cannot hide the name service cache: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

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

// Loads the sound module twice: from the folder named by the first
// argument, or with a second argument "beside", as a program in that folder
// would. A third names a folder whose account database the child takes.
TP_TEST_CHILD(LoadSoundModule)
{
    if (argc < 2)
        return 20;
    if (argc >= 4 && !useAccountsIn(argv[3]))
        return kChildNoNamespace;
    if (argc >= 3 && std::strcmp(argv[2], "beside") == 0)
        KTXModules_SetExecutableFolderForTesting(argv[1]);
    else
        KTXModules_SetFolderForTesting(argv[1]);
    LogCapture log;
    const QFunctionPointer first = KTXModuleFunction("sound", kMakeOutput);
    const QFunctionPointer second = KTXModuleFunction("sound", kMakeOutput);
    if (first != second || (first != nullptr) != KTXModuleLoaded("sound"))
        return 21;
    int lines = 0;
    for (const std::string& line : log.lines()) {
        if (line.find("module") != std::string::npos)
            std::printf("logged: %s\n", line.c_str());
        lines += line.find("sound module") != std::string::npos;
    }
    std::printf("problem: %s\n", KTXModuleProblem("sound").c_str());
    if (lines != 1)
        return 22;
    return first ? kChildLoaded : kChildRefused;
}

// Every kind of file at the module's place, and folders that others could
// change: the whole module of this build loads, anything else is refused with
// its reason, all of it in one line, without a crash and without a call into
// it. A group may write only where it is the user's private group (as
// under umask 002). A program finds its modules in the installed layout
// beside it only when that folder is safe, else beside itself.
TEST(ModuleLoader, LoadsOnlyAWholeModuleOfThisBuildFromASafeFolder)
{
    struct Case
    {
        const char* name;
        std::function<void(const QString& root, QString* folder)> make;
        bool loads;
        // In the log; %ROOT% stands for the test's folder.
        QString logged;
        Accounts accounts = Accounts::kSystem;
        // The folder made stands for the executable's.
        bool besideExecutable = false;
    };
    const QString module = QStringLiteral("/tessalypad-sound.so");
    const QString installed = QStringLiteral("/" TP_MODULE_INSTALL_DIR);
    const qint64 wholeSize = QFileInfo(QString::fromUtf8(TP_SOUND_MODULE)).size();
    ASSERT_GT(wholeSize, 16384);
    auto inFolder = [&](const std::function<void(const QString& path)>& put) {
        return [=](const QString& root, QString* folder) {
            *folder = root + "/modules";
            ASSERT_TRUE(QDir().mkdir(*folder));
            ASSERT_EQ(chmod(folder->toUtf8().constData(), 0755), 0);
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
            ASSERT_EQ(chmod(folder->toUtf8().constData(), 0755), 0);
            copyModule(TP_SOUND_MODULE, *folder + module);
        };
    };
    // A folder and a module its group may write, as umask 002 makes them.
    auto groupWritable = [&](const QString& root, QString* folder) {
        inFolder([](const QString& path) {
            copyModule(TP_SOUND_MODULE, path);
            ASSERT_EQ(chmod(path.toUtf8().constData(), 0664), 0);
        })(root, folder);
        ASSERT_EQ(chmod(folder->toUtf8().constData(), 0775), 0);
    };
    // An executable's folder holding the module, and the installed layout's
    // module folder beside it with the module, made by make.
    auto installedLayout = [&](const std::function<void(const QString& folder)>& make) {
        return [=](const QString& root, QString* folder) {
            *folder = root + "/bin";
            ASSERT_TRUE(QDir().mkpath(*folder));
            ASSERT_EQ(chmod(folder->toUtf8().constData(), 0755), 0);
            copyModule(TP_SOUND_MODULE, *folder + module);
            ASSERT_TRUE(QDir().mkpath(root + installed));
            for (QString level = root + installed; level != root; level = QFileInfo(level).path())
                ASSERT_EQ(chmod(level.toUtf8().constData(), 0755), 0);
            copyModule(TP_SOUND_MODULE, root + installed + module);
            make(root + installed);
        };
    };
    const QString refusedInFolder = QStringLiteral("%ROOT%/modules: others than its owner may write to it; "
                                                   "others than its owner may write to the file");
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
        {"a folder inside one others may write", privateFolderIn(0777), false,
         "/shared: others than its owner may write to it"},
        {"a folder inside a sticky one others may write (as in /tmp)", privateFolderIn(01777), true,
         "Loaded the sound module"},
        {"several folders and the module others may write, all in one line",
         [&](const QString& root, QString* folder) {
             privateFolderIn(0777)(root, folder);
             ASSERT_EQ(chmod(folder->toUtf8().constData(), 0777), 0);
             ASSERT_EQ(chmod((*folder + module).toUtf8().constData(), 0666), 0);
         },
         false,
         "its folder is not safe: %ROOT%/shared/modules: others than its owner may write to it; %ROOT%/shared: "
         "others than its owner may write to it; others than its owner may write to the file\n"},
        {"a link to the module",
         inFolder([](const QString& path) { ASSERT_TRUE(QFile::link(QString::fromUtf8(TP_SOUND_MODULE), path)); }),
         false, "a symbolic link, not the module itself"},
        {"a program with its modules in the installed layout", installedLayout([](const QString&) {}), true,
         "Loaded the sound module %ROOT%" + installed + module, Accounts::kSystem, true},
        {"a program whose installed-layout module folder others may write",
         installedLayout([](const QString& folder) { ASSERT_EQ(chmod(folder.toUtf8().constData(), 0777), 0); }), true,
         "The installed-layout module folder %ROOT%" + installed + " is not safe (%ROOT%" + installed +
             ": others than its owner may write to it): the modules are looked for beside the executable, in "
             "%ROOT%/bin\n",
         Accounts::kSystem, true},
    };
    if (geteuid() == 0) {
        // Another account's folder, as one left in /tmp: only root can make
        // it.
        cases.push_back({"another user's folder",
                         [&](const QString& root, QString* folder) {
                             inFolder([](const QString& path) { copyModule(TP_SOUND_MODULE, path); })(root, folder);
                             ASSERT_EQ(chown(folder->toUtf8().constData(), 65534, 65534), 0);
                         },
                         false, "/modules: belongs to another user"});
        cases.push_back({"a program whose installed-layout module folder another account made",
                         installedLayout([](const QString& folder) {
                             ASSERT_EQ(chown(folder.toUtf8().constData(), 65534, 65534), 0);
                         }),
                         true,
                         "The installed-layout module folder %ROOT%" + installed + " is not safe (%ROOT%" + installed +
                             ": belongs to another user): the modules are looked for beside the executable, in "
                             "%ROOT%/bin\n",
                         Accounts::kSystem, true});
        // Accounts of the test's own making, in a mount namespace only root
        // may take.
        cases.push_back({"a folder and module of the user's private group", groupWritable, true,
                         "Loaded the sound module", Accounts::kNoOne});
        cases.push_back({"a folder and module of the user's group with another member", groupWritable, false,
                         refusedInFolder, Accounts::kAMember});
        cases.push_back({"a folder and module of the user's group, another account's primary group", groupWritable,
                         false, refusedInFolder, Accounts::kAnAccountOfThatPrimaryGroup});
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString rootPath = QFileInfo(root.path()).canonicalFilePath();
        QString folder;
        test.make(rootPath, &folder);
        QStringList arguments = {folder, test.besideExecutable ? "beside" : "folder"};
        if (test.accounts != Accounts::kSystem) {
            ASSERT_TRUE(QDir().mkdir(rootPath + "/accounts"));
            writeAccounts(rootPath + "/accounts", test.accounts);
            arguments << rootPath + "/accounts";
        }
        const TestChildResult child =
            runTestChild("LoadSoundModule", QProcessEnvironment::systemEnvironment(), arguments, kChildMs);
        ASSERT_TRUE(child.finished) << child.output.constData();
        if (child.exitCode == kChildNoNamespace) {
            std::printf("Left out \"%s\": %s", test.name, child.output.constData());
            continue;
        }
        EXPECT_EQ(child.exitCode, test.loads ? kChildLoaded : kChildRefused) << child.output.constData();
        const QString logged = QString(test.logged).replace(QLatin1String("%ROOT%"), rootPath);
        EXPECT_TRUE(child.output.contains(logged.toUtf8())) << logged.toStdString() << "\n" << child.output.constData();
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
