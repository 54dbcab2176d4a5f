/*
 * Handles path text, joins outside names below a folder under checks, and works on files and
 * folders through POSIX calls. The text functions split at both kinds of slash, while the disk
 * code splits and joins at "/" alone, because a backslash can be part of a real name. Recursive
 * copying and removal take their names from OrvFile_ListDirectory, so they share its skipping of
 * hidden entries, and they look at each entry with lstat so that a link is treated as a link.
 * Failures come back as false, an empty text, 0 or -1, and some are logged as well.
 */
#include "foundation/orv/OrvFile.h"

#include "foundation/DebugLog.h"
#include "platform/Folders.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ORV_DBG_MODULE("PortableLibrary")

namespace {

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool hasSeparator(const std::string& text)
{
    return text.find_first_of("/\\") != std::string::npos;
}

void trimTrailingSeparators(std::string& text)
{
    // Stopping at one character keeps the root: "/a//" becomes "/a", but "//" becomes "/" and not
    // the empty text.
    while (text.size() > 1 && isSeparator(text.back()))
        text.pop_back();
}

// Joins a name the system gave us below a folder without touching either:
// a "\" in a name is an ordinary character on this system.
std::string systemJoin(const std::string& folder, const std::string& name)
{
    // A folder that already ends in "/", such as the root, gets no second one: "/" and "a" give
    // "/a".
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The parent of a path as the system sees it (only "/" separates).
std::string systemParent(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    // A bare relative name has no parent to report; OrvFile_MakeDirectory takes the empty text as
    // the end of its climb.
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return "/";
    path.resize(slash);
    // Repeated separators before the last name go too: "/a//b" is first cut to "/a/" and then
    // trimmed to "/a".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Splits text at "/" and "\" into its non-empty components.
std::vector<std::string> components(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Start may equal the size after a trailing separator; the search then finds nothing, end
    // equals start and no empty component is added. The next step moves start past the size and
    // ends the loop.
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Resolves "." and ".." of a path lexically (no file system access); a
// leading "/" is kept, ".." above the root stays at the root, leading ".."
// of a relative path are kept.
std::string lexicallyNormal(const std::string& path)
{
    bool absolute = !path.empty() && isSeparator(path[0]);
    std::vector<std::string> kept;
    for (const std::string& part : components(path)) {
        if (part == ".")
            continue;
        if (part == "..") {
            // A ".." cancels the name kept before it, but not another "..". So "a/../../b" becomes
            // "../b", while "/a/../../b" becomes "/b" because the root has no parent.
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!absolute)
                kept.push_back(part);
            continue;
        }
        kept.push_back(part);
    }
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            result += '/';
        result += kept[i];
    }
    return result;
}

// Tells whether path lies strictly below base after both are normalised; the base itself does not
// count. No link is resolved, since this works on the text alone.
bool isUnderLexically(const std::string& base, const std::string& path)
{
    std::string normalBase = lexicallyNormal(base);
    std::string normalPath = lexicallyNormal(path);
    if (normalBase == "/")
        return normalPath.size() > 1 && normalPath[0] == '/';
    // A relative base such as "." normalises to the empty text and stands for the current folder,
    // so only relative results that do not climb out of it qualify.
    if (normalBase.empty())
        return !normalPath.empty() && normalPath[0] != '/' && normalPath.compare(0, 2, "..") != 0;
    // The separator test after the prefix tells a child from a sibling: with base "/a/b", "/a/b/c"
    // passes and "/a/bc" does not. The size test comes first so that the index is within the text.
    return normalPath.size() > normalBase.size() + 1 && normalPath.compare(0, normalBase.size(), normalBase) == 0 &&
           normalPath[normalBase.size()] == '/';
}

// A name written with a drive letter ("C:", "c:x").
bool hasDrivePrefix(const std::string& name)
{
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// A name that is one component and neither "." nor "..": below an absolute
// folder it cannot lead anywhere else.
bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && !hasSeparator(name) &&
           name.find('\0') == std::string::npos && !hasDrivePrefix(name);
}

// Shared worker of the two public joins; singleComponent decides whether separators in the name
// are refused. The first matching refusal is the one logged, and out may be null when the caller
// wants just the verdict. On refusal *out keeps its old content.
bool joinChecked(const std::string& base, const std::string& name, std::string* out, bool singleComponent)
{
    // The common case (every entry of a folder listing) without taking the
    // paths apart: the result is what the checks below would give.
    if (!base.empty() && base[0] == '/' && isPlainName(name)) {
        if (out) {
            size_t end = base.size();
            // Trailing slashes are dropped and the root shrinks to nothing, so "/data//" with "x"
            // gives "/data/x" and "/" with "x" gives "/x".
            while (end > 1 && base[end - 1] == '/')
                --end;
            *out = (end == 1 ? std::string() : base.substr(0, end)) + "/" + name;
        }
        return true;
    }
    const char* refusal = nullptr;
    std::vector<std::string> parts;
    if (base.empty())
        refusal = "no base folder";
    else if (name.empty())
        refusal = "empty name";
    else if (name.find('\0') != std::string::npos)
        refusal = "NUL in name";
    else if (isSeparator(name[0]))
        refusal = "absolute name";
    else if (hasDrivePrefix(name))
        refusal = "drive prefix";
    else if (singleComponent && hasSeparator(name))
        refusal = "separator in name";
    else {
        // A ".." is refused even where it would cancel out, as in "a/../b". The parts are
        // collected without "." and empty pieces, so "a/./b" and "a\b" both join as "a/b".
        for (const std::string& part : components(name)) {
            if (part == "..") {
                refusal = "\"..\" in name";
                break;
            }
            if (part != ".")
                parts.push_back(part);
        }
        if (!refusal && parts.empty())
            refusal = "no name left";
    }

    std::string joined;
    if (!refusal) {
        std::string root = base;
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        // The loop below puts "/" before each part, so the root has to start as the empty text to
        // avoid "//".
        joined = root == "/" ? std::string() : root;
        for (const std::string& part : parts)
            joined += "/" + part;
        // The base may itself contain "." or "..", so the comparison normalises both sides instead
        // of comparing the raw texts.
        if (!isUnderLexically(root, joined))
            refusal = "result leaves the base folder";
    }
    if (refusal) {
        KTXLOG("Refused the name \"%s\" below \"%s\": %s", name.c_str(), base.c_str(), refusal);
        return false;
    }
    if (out)
        *out = joined;
    return true;
}

// Copies one regular file's content; both descriptors are open.
bool copyContent(int in, int out)
{
    char buffer[65536];
    for (;;) {
        ssize_t got = read(in, buffer, sizeof buffer);
        // A signal that interrupts the call before data arrives is no error; the read is simply
        // repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        // A write may take fewer bytes than offered. If 40000 of 65536 go out, the next round
        // offers the remaining 25536 from that offset.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(out, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            // Zero counts as failure too, since done would not advance and the loop would not end.
            if (put <= 0)
                return false;
            done += put;
        }
    }
}

// Copies the entries of source into destination, which must exist already, and calls itself for
// subfolders. The device and inode numbers identify the top destination folder and are passed down
// unchanged, so it is recognised at whatever depth the walk meets it.
bool copyTree(const std::string& source, const std::string& destination, dev_t rootDevice, ino_t rootInode)
{
    std::vector<std::string> names;
    if (!OrvFile_ListDirectory(source, names, true))
        return false;
    for (const std::string& name : names) {
        std::string from = systemJoin(source, name);
        std::string to = systemJoin(destination, name);
        struct stat info;
        if (lstat(from.c_str(), &info) != 0)
            return false;
        if (S_ISLNK(info.st_mode)) {
            // A link is copied as a link: whatever it points at stays where
            // it is and is never read through the link.
            std::vector<char> target(size_t(info.st_size > 0 ? info.st_size : 255) + 1);
            // The buffer is one byte longer than the expected target, so a completely filled
            // buffer means the text may be cut off. With a size of 10 it holds 11 bytes: a length
            // of 10 is accepted and 11 is a failure. A reported size of 0 falls back to 255
            // expected bytes.
            ssize_t length = readlink(from.c_str(), target.data(), target.size());
            if (length < 0 || size_t(length) >= target.size() ||
                symlink(std::string(target.data(), size_t(length)).c_str(), to.c_str()) != 0)
                return false;
        } else if (S_ISDIR(info.st_mode)) {
            // The destination may lie inside the source: never copy it into
            // itself.
            if (info.st_dev == rootDevice && info.st_ino == rootInode)
                continue;
            // The folder is made before its content is copied into it. An entry already present
            // under that name makes mkdir fail and ends the whole copy.
            if (mkdir(to.c_str(), 0777) != 0 || !copyTree(from, to, rootDevice, rootInode))
                return false;
        } else if (S_ISREG(info.st_mode)) {
            if (!OrvFile_CopyFile(from, to))
                return false;
        } else {
            // The listing leaves such entries out already, so this is reached when an entry
            // changed its kind between the listing and lstat. It does not fail the copy.
            KTXLOG("Skipped \"%s\": not a regular file, folder or symlink", from.c_str());
        }
    }
    return true;
}

} // namespace

// --- Path text -------------------------------------------------------------

std::string OrvFile_LongPath(const std::string& path)
{
    return path;
}

std::string OrvFile_JoinPath(const std::string& base, const std::string& part)
{
    if (base.empty())
        return part;
    // Only a separator at the joint is looked at; doubled ones inside either text stay as they
    // are.
    bool baseEnds = isSeparator(base.back());
    bool partBegins = !part.empty() && isSeparator(part.front());
    std::string result;
    if (baseEnds && partBegins)
        result = base + part.substr(1);
    else if (!baseEnds && !partBegins)
        result = base + "/" + part;
    else
        result = base + part;
    for (char& c : result) {
        if (c == '\\')
            c = '/';
    }
    return OrvFile_LongPath(result);
}

std::string OrvFile_JoinPaths(const std::vector<std::string>& parts, const std::string& base)
{
    std::string result = base;
    for (const std::string& part : parts)
        result = OrvFile_JoinPath(result, part);
    return result;
}

std::string OrvFile_GetFileName(const std::string& path)
{
    if (!hasSeparator(path))
        return path;
    std::string text = path;
    trimTrailingSeparators(text);
    // The root has to be answered here, because taking the text after its last separator would
    // give nothing.
    if (text.size() == 1 && isSeparator(text[0]))
        return text;
    size_t last = text.find_last_of("/\\");
    return last == std::string::npos ? text : text.substr(last + 1);
}

std::string OrvFile_GetExtension(const std::string& path)
{
    std::string name = OrvFile_GetFileName(path);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size())
        return std::string();
    return name.substr(dot);
}

std::string OrvFile_GetParentFolder(const std::string& path)
{
    std::string work = OrvFile_LongPath(path);
    trimTrailingSeparators(work);
    size_t last = work.find_last_of("/\\");
    if (last == std::string::npos)
        return std::string();
    std::string candidate = work.substr(0, last);
    trimTrailingSeparators(candidate);
    // Nothing is left before the separator, so the path sits directly below a root; which
    // separator it was decides between "/" and the empty text.
    if (candidate.empty())
        return work[last] == '/' ? "/" : "";
    return candidate;
}

std::vector<std::string> OrvFile_SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string remaining = path;
    for (;;) {
        // Names are peeled off the end and reversed at the return. For "/a/b" the rounds collect
        // "b", "a" and "/", which gives "/", "a", "b".
        trimTrailingSeparators(remaining);
        if (remaining.empty())
            break;
        // The root is its own parent, so it must end the loop here.
        if (remaining == "/") {
            parts.push_back(remaining);
            break;
        }
        std::string name = OrvFile_GetFileName(remaining);
        if (name.empty())
            break;
        parts.push_back(name);
        std::string parent = OrvFile_GetParentFolder(remaining);
        // Guards against looping forever on a text whose parent is the text itself.
        if (parent == remaining)
            break;
        remaining = parent;
    }
    return std::vector<std::string>(parts.rbegin(), parts.rend());
}

void OrvFile_SanitizeFileName(std::string& text, bool allCharacters)
{
    // One byte replaces one byte, so the length stays the same. The bytes of multi-byte UTF-8
    // characters are all 0x80 or above and match none of the cases.
    for (char& c : text) {
        if (c == '/') {
            c = '-';
            continue;
        }
        if (!allCharacters)
            continue;
        switch (c) {
        case '\\':
            c = '-';
            break;
        case ':':
        case '*':
        case '?':
        case '|':
            c = '_';
            break;
        case '"':
            c = '\'';
            break;
        case '<':
            c = '{';
            break;
        case '>':
            c = '}';
            break;
        default:
            break;
        }
    }
}

// --- Names from outside input ----------------------------------------------

bool OrvFile_JoinChecked(const std::string& base, const std::string& name, std::string* out)
{
    return joinChecked(base, name, out, false);
}

bool OrvFile_JoinCheckedName(const std::string& base, const std::string& name, std::string* out)
{
    return joinChecked(base, name, out, true);
}

// --- Tests and changes on disk ---------------------------------------------

bool OrvFile_FileExists(const std::string& path)
{
    struct stat info;
    // Since stat follows links, a link whose target is missing counts as not existing, while a
    // link to a file counts as a file. A FIFO or device passes as well, because only folders are
    // excluded.
    return !path.empty() && stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool OrvFile_DirectoryExists(const std::string& path)
{
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool OrvFile_Exists(const std::string& path)
{
    return OrvFile_FileExists(path) || OrvFile_DirectoryExists(path);
}

// Tries mkdir first and sorts out the reason afterwards, so a folder that someone else creates at
// the same moment still counts as success.
bool OrvFile_MakeDirectory(const std::string& path, bool recursive)
{
    if (path.empty())
        return false;
    if (mkdir(path.c_str(), 0777) == 0)
        return true;
    // Saved at once, because the folder test and the logging below may overwrite errno.
    int code = errno;
    if (code == EEXIST) {
        if (OrvFile_DirectoryExists(path))
            return true;
        KTXLOG("Cannot create the folder \"%s\": another kind of entry bears its name", path.c_str());
        return false;
    }
    if (code == ENOTDIR) {
        KTXLOG("Cannot create the folder \"%s\": a file stands in its path", path.c_str());
        return false;
    }
    if (code != ENOENT || !recursive)
        return false;
    std::string parent = systemParent(path);
    // Ends the climb: with no parent left, or with the root as parent, creating parents cannot
    // cure the error.
    if (parent.empty() || parent == "/" || parent == path)
        return false;
    // Parents are created from the top down. For "/a/b/c" with only "/a" present, mkdir fails, the
    // call for "/a/b" succeeds, and then "/a/b/c" is tried again. That last try is not recursive,
    // so a second failure ends the matter.
    if (!OrvFile_DirectoryExists(parent) && !OrvFile_MakeDirectory(parent, true))
        return false;
    return OrvFile_MakeDirectory(path, false);
}

bool OrvFile_RemoveDirectory(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat info;
    // With stat, a link to a folder would look like the folder, and the content of its target
    // would be deleted.
    if (lstat(path.c_str(), &info) != 0)
        return false;
    if (S_ISLNK(info.st_mode)) {
        KTXLOG("Not removing \"%s\": it is a symlink, not a folder", path.c_str());
        return false;
    }
    if (!S_ISDIR(info.st_mode))
        return false;
    std::vector<std::string> names;
    // The names are gathered and the folder is closed before anything is deleted. Removing entries
    // therefore cannot disturb the listing, and nested calls do not hold one open descriptor per
    // level.
    if (!OrvFile_ListDirectory(path, names, true))
        return false;
    for (const std::string& name : names) {
        std::string entry = systemJoin(path, name);
        struct stat entryInfo;
        if (lstat(entry.c_str(), &entryInfo) != 0)
            continue; // gone meanwhile
        if (S_ISDIR(entryInfo.st_mode)) {
            if (!OrvFile_RemoveDirectory(entry))
                return false;
        } else if (unlink(entry.c_str()) != 0 && errno != ENOENT) {
            // Files and symlinks alike: a link goes, its target stays.
            return false;
        }
    }
    return rmdir(path.c_str()) == 0;
}

bool OrvFile_CopyFile(const std::string& source, const std::string& destination)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for a peer; it has no
    // effect on regular files, and nothing else is read or written.
    int in = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (in < 0)
        return false;
    struct stat from;
    // Asking the open descriptor instead of the path makes sure the file that was tested is the
    // one that is read.
    if (fstat(in, &from) != 0 || !S_ISREG(from.st_mode)) {
        KTXLOG("Not copying \"%s\": not a regular file", source.c_str());
        close(in);
        return false;
    }
    struct stat before;
    // Remembered for the cleanup at the end, where only a file created by this call may be
    // removed. Because lstat is used, a link with a missing target counts as existing.
    bool existed = lstat(destination.c_str(), &before) == 0;
    // O_TRUNC is left out on purpose: destination may turn out to be the source itself, and
    // truncating at open would destroy the content before the identity test below.
    int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, from.st_mode & 0777);
    if (out < 0) {
        close(in);
        return false;
    }
    struct stat to;
    bool ok = fstat(out, &to) == 0;
    if (ok && !S_ISREG(to.st_mode)) {
        KTXLOG("Not copying onto \"%s\": not a regular file", destination.c_str());
        ok = false;
        existed = true; // never remove what was there
    } else if (ok && to.st_dev == from.st_dev && to.st_ino == from.st_ino) {
        KTXLOG("Not copying \"%s\" onto itself", source.c_str());
        ok = false;
        existed = true;
    }
    if (ok)
        ok = ftruncate(out, 0) == 0 && copyContent(in, out);
    if (ok) {
        // The mode given to open is cut by the umask and ignored for an existing file, so it is
        // set again: with umask 022 a 0664 source would otherwise give 0644. The times come after
        // the last write, which would change them. Neither result is checked, so a file system
        // that refuses them does not fail the copy.
        fchmod(out, from.st_mode & 0777);
        const timespec times[2] = {from.st_atim, from.st_mtim};
        futimens(out, times);
    }
    // Some file systems report a failed write only at close, so this result must count before
    // deciding on the cleanup.
    if (close(out) != 0)
        ok = false;
    close(in);
    if (!ok && !existed)
        unlink(destination.c_str());
    return ok;
}

bool OrvFile_CopyDirectory(const std::string& source, const std::string& destination)
{
    if (OrvFile_DirectoryExists(destination) || !OrvFile_DirectoryExists(source) ||
        !OrvFile_MakeDirectory(destination, true))
        return false;
    struct stat root;
    // Taken before the walk so that copyTree can recognise this folder. Copying "/a" to "/a/b/c"
    // meets "c" while going through "b" and leaves it out, where it would otherwise keep
    // descending into its own output.
    if (stat(destination.c_str(), &root) != 0)
        return false;
    return copyTree(source, destination, root.st_dev, root.st_ino);
}

bool OrvFile_DeleteFile(const std::string& path)
{
    struct stat info;
    if (path.empty() || lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return true;
    // ENOENT means the entry vanished after lstat, which is the wanted outcome.
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool OrvFile_Rename(const std::string& oldPath, const std::string& newPath)
{
    // RENAME_NOREPLACE lets the kernel test for the target and rename in a single step.
    if (renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int code = errno;
    if (code == EINVAL || code == ENOSYS) {
        // The file system cannot refuse to replace by itself: look first.
        struct stat info;
        // Setting the code to EEXIST sends this case to the same log line as a refusal by the
        // kernel.
        if (lstat(newPath.c_str(), &info) == 0)
            code = EEXIST;
        else if (rename(oldPath.c_str(), newPath.c_str()) == 0)
            return true;
    }
    if (code == EEXIST)
        KTXLOG("Not renaming \"%s\": \"%s\" exists already", oldPath.c_str(), newPath.c_str());
    return false;
}

namespace {

// Calls take(name, kind) for every entry of the open folder fd but the
// hidden and system ones; false when reading fails.
template <typename Take> bool readDirectoryEntries(int fd, Take take)
{
    // Read with getdents64 into a buffer of this frame: opendir's buffer is
    // a heap block large enough to make the allocator tidy up at every
    // listing, which a start that lists thousands of folders feels.
    alignas(struct dirent64) char buffer[8192];
    for (;;) {
        // The call fills the buffer with as many whole records as fit and returns their total
        // bytes; 0 marks the end of the folder.
        const ssize_t got = getdents64(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            // Records differ in length, so the step comes from the record itself. Advancing before
            // the tests lets each continue below move on to the next entry.
            at += entry->d_reclen;
            // Points into the buffer, which the next read overwrites; take has to copy the name if
            // it wants to keep it.
            const char* name = entry->d_name;
            if (name[0] == '.')
                continue; // hidden, "." and ".." among them
            unsigned char type = entry->d_type;
            // Not every file system supplies the type, so it is looked up here without following
            // links. An entry whose lookup fails is left out.
            if (type == DT_UNKNOWN) {
                struct stat info;
                if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISREG(info.st_mode)   ? DT_REG
                       : S_ISDIR(info.st_mode) ? DT_DIR
                       : S_ISLNK(info.st_mode) ? DT_LNK
                                               : 0;
            }
            OrvDirectoryEntry::Kind kind;
            if (type == DT_REG) {
                kind = OrvDirectoryEntry::kFile;
            } else if (type == DT_DIR) {
                kind = OrvDirectoryEntry::kFolder;
            } else if (type == DT_LNK) {
                struct stat target;
                // Flags of 0 make fstatat follow the link. If its target is missing or
                // unreachable, the entry is reported as a plain kLink.
                const bool toFolder = fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
                kind = toFolder ? OrvDirectoryEntry::kLinkToFolder : OrvDirectoryEntry::kLink;
            } else {
                continue; // system entry: FIFO, socket, device
            }
            take(name, kind);
        }
    }
}

int openFolderForListing(const std::string& folder, bool realFolderOnly)
{
    if (folder.empty())
        return -1;
    // O_DIRECTORY makes the open fail for anything but a folder. O_NOFOLLOW concerns the last
    // component alone, so links earlier in the path are still followed.
    return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | (realFolderOnly ? O_NOFOLLOW : 0));
}

} // namespace

bool OrvFile_ListDirectory(const std::string& folder, std::vector<std::string>& names, bool includeDirectories)
{
    const int fd = openFolderForListing(folder, false);
    if (fd < 0)
        return false;
    // The kind is used for filtering and then dropped, and a link to a folder is filtered like a
    // folder. If reading fails midway, the names added so far stay in the list although the result
    // is false.
    const bool ok = readDirectoryEntries(fd, [&](const char* name, OrvDirectoryEntry::Kind kind) {
        const bool isDirectory = kind == OrvDirectoryEntry::kFolder || kind == OrvDirectoryEntry::kLinkToFolder;
        if (!isDirectory || includeDirectories)
            names.push_back(name);
    });
    close(fd);
    return ok;
}

bool OrvFile_ListDirectoryEntries(const std::string& folder, std::vector<OrvDirectoryEntry>& entries,
                                  bool realFolderOnly)
{
    const int fd = openFolderForListing(folder, realFolderOnly);
    if (fd < 0)
        return false;
    // Passes the kind on with each name, so a caller can tell files, folders and links apart
    // without asking the system again.
    const bool ok = readDirectoryEntries(fd, [&](const char* name, OrvDirectoryEntry::Kind kind) {
        entries.push_back({name, kind});
    });
    close(fd);
    return ok;
}

int64_t OrvFile_GetModificationTime(const std::string& path)
{
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return 0;
    return int64_t(info.st_mtime);
}

bool OrvFile_GetFileVersion(const std::string&, std::string&)
{
    return false;
}

// --- System folders --------------------------------------------------------

std::string OrvFile_GetApplicationDataFolder(bool common)
{
    if (!common)
        return platform::userDataBaseFolder();
    std::string problem;
    std::string folder = platform::userRuntimeBaseFolder(&problem);
    // The reason is logged here because the caller receives nothing but the empty text.
    if (folder.empty())
        KTXLOG("No runtime folder: %s", problem.c_str());
    return folder;
}

std::string OrvFile_GetProgramFilesFolder()
{
    return platform::programFilesFolder();
}

std::string OrvFile_GetTempFolder()
{
    return platform::tempFolder();
}

// --- Open files ------------------------------------------------------------

int OrvFile_Open(const std::string& path, int flags, int mode)
{
    // The mode matters when flags contain O_CREAT, and the umask still reduces it. The caller owns
    // the descriptor and has to close it.
    return open(OrvFile_LongPath(path).c_str(), flags, mode);
}

int64_t OrvFile_Seek(int descriptor, int64_t offset, int origin)
{
    return int64_t(lseek(descriptor, off_t(offset), origin));
}

int64_t OrvFile_GetDescriptorSize(int descriptor)
{
    if (descriptor <= 0)
        return 0;
    // Asking for the position first rejects pipes and sockets before anything is moved, and it
    // gives the place to return to.
    off_t old = lseek(descriptor, 0, SEEK_CUR);
    if (old < 0)
        return 0;
    off_t end = lseek(descriptor, 0, SEEK_END);
    // Restored even when seeking to the end failed. The position belongs to the open file, so
    // nothing else should read or write through it during the call.
    lseek(descriptor, old, SEEK_SET);
    return end < 0 ? 0 : int64_t(end);
}

FILE* OrvFile_FOpen(const std::string& path, const char* mode, bool textMode)
{
    if (!mode)
        return nullptr;
    std::string fullMode = mode;
    // A mode that has the letter already is left alone: "r+" becomes "r+b" and "rb" stays "rb".
    if (!textMode && fullMode.find('b') == std::string::npos)
        fullMode += 'b';
    return fopen(OrvFile_LongPath(path).c_str(), fullMode.c_str());
}

int OrvFile_FSeek(FILE* file, int64_t offset, int origin)
{
    if (!file)
        return -1;
    return fseeko(file, off_t(offset), origin);
}

int64_t OrvFile_GetBufferedFileSize(FILE* file)
{
    if (!file)
        return 0;
    // Seeking writes out pending buffered data first, so bytes not yet on disk count in the size.
    // It also clears the end-of-file mark.
    off_t old = ftello(file);
    if (old < 0 || fseeko(file, 0, SEEK_END) != 0)
        return 0;
    off_t end = ftello(file);
    fseeko(file, old, SEEK_SET);
    return end < 0 ? 0 : int64_t(end);
}

void OrvFile_AppendBytes(const std::string& path, const void* bytes, size_t length)
{
    // A null pointer is accepted with a length of 0; the file is then still opened, and thereby
    // created when missing.
    if (!bytes && length > 0)
        return;
    // In append mode each write goes to the current end of the file, wherever the position stands.
    FILE* file = fopen(OrvFile_LongPath(path).c_str(), "a+b");
    if (!file)
        return;
    if (length > 0)
        fwrite(bytes, 1, length, file);
    fclose(file);
}
