// Where the interface library is looked for, and which files are refused:
// only a library that no other user can change is loaded.
#include "CaptureTestSupport.h"

#include "bridges/capture/KRDAPILiteDLL.h"
#include "support/TestSupport.h"

#include <QFile>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps only the message text of the lines logged by one function, in log order, so a test can
// compare the whole list at once.
std::vector<std::string> messagesOf(const LogCapture& log, const std::string& function)
{
    std::vector<std::string> messages;
    for (const LogCapture::Line& line : log.LinesOf(function))
        messages.push_back(line.message);
    return messages;
}

// Puts a loadable library under the name that is looked for. The folder must not hold that file
// yet, since QFile::copy does not overwrite. The path is returned so that a caller can change the
// file's owner.
std::string copyOfLibrary(CaptureEnvironment& env, const std::string& folder, mode_t mode)
{
    const std::string file = folder + "/libKRDAPILite.so";
    EXPECT_TRUE(QFile::copy(QString::fromStdString(env.fullLibraryFile()), QString::fromStdString(file)));
    // Set after the copy because chmod, unlike file creation, ignores the umask: 0775 really
    // leaves the group's write bit on.
    chmod(file.c_str(), mode);
    return file;
}

} // namespace

using LibraryLookupTest = CaptureTest;

// "ExePath" lives in the capture application's own settings file and names
// its folder; a symbolic link there to a library in a safe place is loaded.
TEST_F(LibraryLookupTest, ExePathInTheApplicationsSettingsNamesTheLibrarysFolder)
{
    CaptureEnvironment::setExePath(env.full().folder());
    // Reads the file back as text, so the key's spelling and the unescaped folder are both
    // checked.
    EXPECT_NE(readFile(CaptureEnvironment::settingsFile()).find("ExePath=" + env.full().folder()), std::string::npos);
    {
        LogCapture log;
        KRDAPILiteDLL dll;
        EXPECT_TRUE(dll.LoadDLL());
        // A successful load logs this one line with result 1; a refused one logs three lines, as
        // the next test shows.
        EXPECT_EQ(messagesOf(log, "KRDAPILiteDLL::LoadDLL"),
                  std::vector<std::string>{"Loading KRDAPILite.dll from: " + env.full().folder() +
                                           "/libKRDAPILite.so, result: 1"});
        // A missing entry point answers false, so a true here proves that the entry point was
        // resolved, and in the same library that env controls.
        env.full().setRunning(true);
        EXPECT_TRUE(dll.IsRunning());
    }

    const std::string linked = env.freshFolder("linked");
    // The link carries the expected file name; its target is the library that env already uses.
    ASSERT_EQ(symlink(env.fullLibraryFile().c_str(), (linked + "/libKRDAPILite.so").c_str()), 0);
    // The trailing slash is deliberate: a folder written with one must be found as well.
    CaptureEnvironment::setExePath(linked + "/");
    KRDAPILiteDLL dll;
    EXPECT_TRUE(dll.LoadDLL());
    // Nothing has reset the running answer set in the block above. The link leads to the same
    // file, hence to the same loaded library with that state.
    EXPECT_TRUE(dll.IsRunning());
}

// Every place that is missing, unsafe or holds no loadable library counts as
// "not found": logged, nothing loaded, every entry point absent.
TEST_F(LibraryLookupTest, UnsafeOrMissingLibrariesAreNotLoaded)
{
    // One way to make the lookup fail. prepare gets a fresh folder, spoils it and returns the path
    // to configure, which may be empty or relative.
    struct Case
    {
        const char* name;
        // Marks rows that give a file or folder to another user, which an ordinary user may not
        // do.
        bool needsRoot;
        // Prepares the folder and gives the "ExePath" to write.
        std::function<std::string(const std::string& folder)> prepare;
        // Looked for as a substring; the empty string is found in every line, so those rows check
        // only the lines that follow.
        const char* reason; // part of the first log line; "" when only the load fails
    };
    const std::vector<Case> cases = {
        {"no ExePath", false, [](const std::string&) { return std::string(); }, "no \"ExePath\" in"},
        {"relative ExePath", false, [](const std::string&) { return std::string("Korvain/RekordoVue"); },
         "\"ExePath\" is not an absolute path: Korvain/RekordoVue"},
        {"folder without the library", false, [](const std::string& folder) { return folder; }, "no library at"},
        {"library writable by its group", false,
         [&](const std::string& folder) {
             // Only the group's write bit on the file is wrong; the folder is left as it was made.
             copyOfLibrary(env, folder, 0775);
             return folder;
         },
         "the library is writable by group or others"},
        {"folder writable by others", false,
         [&](const std::string& folder) {
             copyOfLibrary(env, folder, 0755);
             // 0707 gives the group nothing and others everything, so the bit for others alone
             // must be enough to refuse a folder whose library, at 0755, is in order.
             chmod(folder.c_str(), 0707);
             return folder;
         },
         "the library's folder is writable by group or others"},
        {"library of another user", true,
         [&](const std::string& folder) {
             // Mode 0755 lets nobody but the owner write, so ownership is the only ground for
             // refusal.
             EXPECT_EQ(chown(copyOfLibrary(env, folder, 0755).c_str(), 65534, 65534), 0);
             return folder;
         },
         "the library belongs to another user (uid 65534)"},
        {"folder of another user", true,
         [&](const std::string& folder) {
             copyOfLibrary(env, folder, 0755);
             // The file inside keeps its owner, so the refusal has to come from the folder.
             EXPECT_EQ(chown(folder.c_str(), 65534, 65534), 0);
             return folder;
         },
         "the library's folder belongs to another user (uid 65534)"},
        {"a folder in the library's place", false,
         [](const std::string& folder) {
             mkdir((folder + "/libKRDAPILite.so").c_str(), 0755);
             return folder;
         },
         "the library is not a regular file"},
        {"a link from a safe folder to a library in an open one", false,
         [&](const std::string& folder) {
             // The configured folder is in order and holds only a link. The expected reason
             // concerns the folder of the link's target, so the checks must follow the link.
             const std::string open = env.freshFolder("open");
             copyOfLibrary(env, open, 0755);
             chmod(open.c_str(), 0777);
             EXPECT_EQ(symlink((open + "/libKRDAPILite.so").c_str(), (folder + "/libKRDAPILite.so").c_str()), 0);
             return folder;
         },
         "the library's folder is writable by group or others"},
        {"a text file", false,
         [](const std::string& folder) {
             // Gets past the file checks and fails only when loaded, hence the empty reason.
             writeFile(folder + "/libKRDAPILite.so", "not a library\n");
             return folder;
         },
         ""},
        {"a library of another machine", false,
         [&](const std::string& folder) {
             std::string bytes = readFile(env.fullLibraryFile());
             // The field is two bytes, low byte first, so 183 and 0 read as 183. The rest of the
             // file remains a proper library.
             bytes[18] = char(183); // e_machine: AArch64
             bytes[19] = 0;
             writeFile(folder + "/libKRDAPILite.so", bytes);
             return folder;
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0)
            continue; // only root can give a file away
        const std::string folder = env.freshFolder("case");
        // Must run before setExePath, since it decides what is written there.
        const std::string exePath = c.prepare(folder);
        CaptureEnvironment::setExePath(exePath);
        // Clears answers and call log, so that the checks below start from a library that answers
        // 0 to everything.
        env.full().reset();

        LogCapture log;
        KRDAPILiteDLL dll;
        EXPECT_FALSE(dll.LoadDLL());
        const std::vector<std::string> lines = messagesOf(log, "KRDAPILiteDLL::LoadDLL");
        // The reason, the error and the result line, in that order; the reads by index below need
        // all three.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1], "Error: Unable to load KRDAPILite.dll.");
        // Without a configured path the logged one is empty, not "/libKRDAPILite.so". A relative
        // path is still logged with the file name added, though it is refused.
        const std::string looked = exePath.empty() ? std::string() : exePath + "/libKRDAPILite.so";
        EXPECT_EQ(lines[2], "Loading KRDAPILite.dll from: " + looked + ", result: 0");
        // Nothing resolved: the answers of a missing library.
        EXPECT_EQ(dll.Initialize(nullptr, nullptr), 2);
        EXPECT_FALSE(dll.IsRunning());
        // A loaded library would answer 0 here and to SaveScreenshot, so -1 and 2 show that
        // neither was resolved. IsRunning is false either way and relies on the empty call log.
        EXPECT_EQ(dll.GetCurrentScene(), -1);
        EXPECT_EQ(dll.SaveScreenshot(), 2);
        EXPECT_TRUE(env.full().takeCalls().empty());
        // One row leaves the folder open to others; this closes it to all but its owner.
        chmod(folder.c_str(), 0700);
    }
}
