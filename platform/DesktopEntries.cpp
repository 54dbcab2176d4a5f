/*
 * Maps installed programs to their desktop entries and finds the folders and files their icons may
 * come from. Loading walks the data folders in order of precedence, reads and parses each
 * ".desktop" file, and files the name and icon under the canonical path of the program it starts.
 * A lookup canonicalises its argument the same way, so both sides meet on one spelling of a path.
 * The icon functions share the same folder list, and the environment is read anew on each call.
 */
#include "platform/DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// A ".desktop" file is small text; anything larger is not one.
constexpr size_t kMaxDesktopFileBytes = 1 << 20;
const char* const kIconExtensions[] = {".png", ".xpm", ".svg"};

// An unset variable and an empty one look the same to the callers, which then use their defaults.
std::string environment(const char* name)
{
    const char* value = getenv(name);
    return value ? std::string(value) : std::string();
}

// Empty parts are dropped, so "/a::/b:" gives "/a" and "/b", and callers may read the first
// character of a part without a check.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find(separator, start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty())
            parts.push_back(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// $XDG_DATA_HOME, then $XDG_DATA_DIRS, with their defaults; only absolute
// paths count.
std::vector<std::string> dataFolders()
{
    std::vector<std::string> folders;
    std::string home = environment("XDG_DATA_HOME");
    // A relative value is treated like an unset one and replaced by the default below HOME; with
    // no HOME either, the list starts with the system folders.
    if (home.empty() || home[0] != '/') {
        const std::string userHome = environment("HOME");
        home = userHome.empty() ? std::string() : userHome + "/.local/share";
    }
    if (!home.empty())
        folders.push_back(withoutTrailingSlash(home));
    std::string dirs = environment("XDG_DATA_DIRS");
    if (dirs.empty())
        dirs = "/usr/local/share/:/usr/share/";
    for (const std::string& dir : split(dirs, ':')) {
        if (dir[0] == '/')
            folders.push_back(withoutTrailingSlash(dir));
    }
    return folders;
}

// Follows symbolic links, so a link to a regular file counts and a dangling one does not.
bool isRegularFile(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The string escapes of ".desktop" values: \s \n \t \r \\.
std::string unescape(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        // Unknown escapes keep their backslash, because an "Exec" value has a second level of
        // quoting that firstExecToken undoes later.
        default:
            out += '\\';
            out += next;
        }
    }
    return out;
}

// Stripping "\r" lets files with Windows line ends parse like the others.
std::string trimmed(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return std::string();
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// The program of an "Exec" line: its first token, unquoted. Empty when the
// line is malformed (an unterminated quote).
std::string firstExecToken(const std::string& exec)
{
    size_t i = exec.find_first_not_of(' ');
    if (i == std::string::npos)
        return std::string();
    std::string token;
    // Inside quotes spaces belong to the program and a backslash takes the next character
    // literally: "/opt/My App/run" %U gives /opt/My App/run. Arguments after the closing quote are
    // ignored.
    if (exec[i] == '"') {
        for (++i; i < exec.size(); ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) {
                token += exec[++i];
            } else if (exec[i] == '"') {
                return token;
            } else {
                token += exec[i];
            }
        }
        return std::string();
    }
    const size_t end = exec.find(' ', i);
    return exec.substr(i, end == std::string::npos ? std::string::npos : end - i);
}

// The canonical path of an executable named in an entry: absolute names as
// they are, plain names looked up in $PATH.
std::string resolveProgram(const std::string& program)
{
    if (program.empty())
        return std::string();
    // A relative name with a slash, such as bin/tool, has no known base folder and resolves to
    // nothing.
    if (program.find('/') != std::string::npos)
        return program[0] == '/' ? canonicalPath(program) : std::string();
    std::string path = environment("PATH");
    if (path.empty())
        path = "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& dir : split(path, ':')) {
        if (dir[0] != '/')
            continue;
        const std::string candidate = withoutTrailingSlash(dir) + "/" + program;
        // The first match in $PATH order wins, as in a shell; files without execute permission are
        // passed over.
        if (isRegularFile(candidate) && access(candidate.c_str(), X_OK) == 0)
            return canonicalPath(candidate);
    }
    return std::string();
}

// The outcome of one file. valid says that the file is well formed and may claim its id; an entry
// can be valid and still have no executable, and then it is not indexed.
struct ParsedEntry
{
    bool hidden = false;
    bool valid = false;
    std::string executable; // canonical
    DesktopApplication application;
};

ParsedEntry parseEntry(const std::string& text)
{
    ParsedEntry entry;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    std::string type, tryExec, exec;
    std::set<std::string> seenKeys;
    for (const std::string& rawLine : split(text, '\n')) {
        const std::string line = trimmed(rawLine);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Returning before valid is set rejects the whole file, not just this line.
            if (line.back() != ']')
                return entry;
            inMainGroup = line == "[Desktop Entry]";
            if (inMainGroup) {
                if (sawMainGroup)
                    return entry;
                sawMainGroup = true;
            }
            continue;
        }
        const size_t equals = line.find('=');
        // Tested before the group is considered, so a line without a key in any group, even one
        // whose values are ignored, rejects the file.
        if (equals == std::string::npos || equals == 0)
            return entry;
        if (!inMainGroup)
            continue;
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = unescape(trimmed(line.substr(equals + 1)));
        // A key given twice is a malformed file; translated keys ("Name[de]")
        // are other keys.
        if (!seenKeys.insert(key).second)
            return entry;
        if (key == "Name")
            entry.application.name = value;
        else if (key == "Icon")
            entry.application.icon = value;
        else if (key == "Type")
            type = value;
        else if (key == "TryExec")
            tryExec = value;
        else if (key == "Exec")
            exec = value;
        else if (key == "Hidden")
            entry.hidden = value == "true";
    }
    if (!sawMainGroup)
        return entry;
    // Set before the hidden, type and name tests on purpose: an entry that fails them still takes
    // its id in load(), so a hidden copy in the user's folder masks the system's entry of the same
    // id.
    entry.valid = true;
    if (entry.hidden || (!type.empty() && type != "Application") || entry.application.name.empty())
        return entry;
    // TryExec is taken whole as a program name, while Exec is a command line of which only the
    // first token counts.
    entry.executable = resolveProgram(tryExec.empty() ? firstExecToken(exec) : tryExec);
    return entry;
}

} // namespace

// Builds the index in one pass. Folders come in order of precedence, and the first valid file with
// an id shuts out later files with the same id.
DesktopApplicationIndex DesktopApplicationIndex::load()
{
    DesktopApplicationIndex index;
    std::set<std::string> seenIds;
    for (const std::string& folder : dataFolders()) {
        const QString applications = QString::fromStdString(folder + "/applications");
        QDirIterator files(applications, {QStringLiteral("*.desktop")}, QDir::Files | QDir::System,
                           QDirIterator::Subdirectories);
        std::vector<std::string> paths;
        while (files.hasNext())
            paths.push_back(files.next().toStdString());
        // Directory order is arbitrary: sorting keeps the result the same
        // from run to run.
        std::sort(paths.begin(), paths.end());
        // The length of the folder plus its slash: for "/usr/share/applications" it is 24, so
        // "/usr/share/applications/kde/foo.desktop" leaves "kde/foo.desktop", which becomes the id
        // "kde-foo.desktop".
        const size_t prefix = applications.toStdString().size() + 1;
        for (const std::string& path : paths) {
            std::string id = path.substr(prefix);
            std::replace(id.begin(), id.end(), '/', '-');
            if (seenIds.count(id))
                continue;
            std::string text;
            // A file that cannot be read or parsed does not claim its id, so a valid one from a
            // later folder can still supply it.
            if (!readRegularFile(path, kMaxDesktopFileBytes, &text))
                continue;
            const ParsedEntry entry = parseEntry(text);
            if (!entry.valid)
                continue;
            seenIds.insert(id);
            if (!entry.executable.empty())
                index.mByExecutable.emplace(entry.executable, entry.application);
        }
    }
    return index;
}

// The result points into the index, so it must not be used after the index is gone. Null means
// that no entry starts this program.
const DesktopApplication* DesktopApplicationIndex::find(const std::string& executable) const
{
    if (executable.empty())
        return nullptr;
    std::string canonical = canonicalPath(executable);
    // A path that no longer resolves, for example of a deleted program, is looked up as given.
    if (canonical.empty())
        canonical = executable;
    const auto found = mByExecutable.find(canonical);
    return found == mByExecutable.end() ? nullptr : &found->second;
}

// The folder in the user's home comes first, then the data folders in their own order; none of
// them is checked for existence.
std::vector<std::string> iconThemeFolders()
{
    std::vector<std::string> folders;
    const std::string home = environment("HOME");
    if (!home.empty())
        folders.push_back(withoutTrailingSlash(home) + "/.icons");
    for (const std::string& folder : dataFolders())
        folders.push_back(folder + "/icons");
    return folders;
}

// The name gets joined to folder paths, so a slash or a dot name, which could lead out of the
// folder, is refused.
bool isPlainIconName(const std::string& icon)
{
    return !icon.empty() && icon.find('/') == std::string::npos && icon.find('\0') == std::string::npos &&
           icon != "." && icon != "..";
}

std::vector<std::string> pixmapIconFiles(const std::string& icon)
{
    std::vector<std::string> files;
    if (!isPlainIconName(icon))
        return files;
    // Folder precedence outranks the extension: an ".svg" in the user's folder is listed before a
    // ".png" in /usr/share.
    for (const std::string& folder : dataFolders()) {
        for (const char* extension : kIconExtensions) {
            const std::string candidate = folder + "/pixmaps/" + icon + extension;
            if (isRegularFile(candidate))
                files.push_back(candidate);
        }
    }
    return files;
}

// Returns false with empty contents when the file cannot be opened, is not regular or exceeds
// maxBytes; a file of exactly maxBytes is accepted. contents must not be null.
bool readRegularFile(const std::string& path, size_t maxBytes, std::string* contents)
{
    contents->clear();
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused
    // right after by the type check.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    // The check is made on the open descriptor, so it concerns the very file that is read, even if
    // the path is replaced meanwhile.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<size_t>(info.st_size) <= maxBytes;
    if (ok) {
        contents->resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        // read may deliver less than asked for, so the loop goes on from done. Bytes added after
        // fstat are not read, which keeps the result within maxBytes.
        while (done < contents->size()) {
            const ssize_t got = read(fd, &(*contents)[done], contents->size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        // A file that shrank meanwhile keeps what was read.
        contents->resize(done);
    }
    close(fd);
    if (!ok)
        contents->clear();
    return ok;
}

// Resolves symbolic links and dot parts to an absolute path; an empty result means that the path
// does not exist or cannot be followed.
std::string canonicalPath(const std::string& path)
{
    if (path.empty())
        return std::string();
    // With a null buffer realpath allocates the result itself, which is why it is freed after the
    // copy.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string result(resolved);
    free(resolved);
    return result;
}

} // namespace platform
