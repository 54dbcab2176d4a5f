// Fuzzes the import of a profile archive: opening, the listing, the import
// rule and the extraction into a private temporary folder; archives the rule
// refuses are extracted as well, so that every input reaches the extraction.
// Whatever the input, nothing may appear anywhere outside the extraction
// folders:
// - the extraction folders lie four levels down in the private root, which
//   is walked whole: it holds the archive, the folders on the way down and
//   the extraction folders, nothing else;
// - what was extracted is plain files and folders only, so that no link
//   leads anywhere later;
// - every place outside the extraction folders that an entry name could
//   reach (through ".." at any depth, "/" and "\" alike, or as an absolute
//   or drive-rooted name) looks as it did before the extraction.
#include "FuzzSupport.h"
#include "profiles/ProfileArchive.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace fuzzsupport;

namespace {

const std::vector<std::string> kWayDown = {"a", "b", "c", "d"};

std::string wayDown(size_t levels)
{
    std::string path = root();
    for (size_t i = 0; i < levels; ++i)
        path += "/" + kWayDown[i];
    return path;
}

std::string importFolder()
{
    return wayDown(kWayDown.size()) + "/import";
}

std::string extractFolder()
{
    return wayDown(kWayDown.size()) + "/extract";
}

std::vector<std::string> split(const std::string& path, const char* separators)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char c : path) {
        if (std::string(separators).find(c) != std::string::npos) {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string path;
    for (const std::string& part : parts)
        path += "/" + part;
    return path.empty() ? "/" : path;
}

bool below(const std::vector<std::string>& parts, const std::vector<std::string>& folder)
{
    return parts.size() > folder.size() && std::equal(folder.begin(), folder.end(), parts.begin());
}

// Where an entry name would land below destination when written as it
// stands, and every folder on the way there, where that lies outside
// destination.
void addReach(const std::string& destination, const std::string& name, std::set<std::string>& reach)
{
    const std::vector<std::string> base = split(destination, "/");
    std::string rest = name;
    bool absolute = !rest.empty() && (rest[0] == '/' || rest[0] == '\\');
    if (rest.size() >= 2 && rest[1] == ':') { // a drive: rooted or not, it is outside
        rest = rest.substr(2);
        absolute = true;
    }
    std::vector<std::string> parts = absolute ? std::vector<std::string>() : base;
    for (const std::string& part : split(rest, "/\\")) {
        if (part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else {
            parts.push_back(part);
        }
        if (!below(parts, base))
            reach.insert(joined(parts));
    }
}

// What a place looks like: absent, or its kind, identity, size and time of
// last change. Folders count by kind and identity only (other processes
// change what lies in /tmp).
std::string lookOf(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return "absent";
    std::string look =
        std::to_string(info.st_mode & S_IFMT) + ":" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    if (!S_ISDIR(info.st_mode))
        look += ":" + std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
                std::to_string(info.st_mtim.tv_nsec);
    return look;
}

std::map<std::string, std::string> looksOf(const std::set<std::string>& places)
{
    std::map<std::string, std::string> looks;
    for (const std::string& place : places)
        looks[place] = lookOf(place);
    return looks;
}

// The places outside both extraction folders that the archive's names reach.
std::set<std::string> reachOf(const std::string& archive)
{
    std::set<std::string> reach;
    ProfileArchive::Reader reader = ProfileArchive::openReader(archive);
    if (reader.isOpen()) {
        for (const std::string& name : ProfileArchive::listEntries(reader, false)) {
            addReach(importFolder(), name, reach);
            addReach(extractFolder(), name, reach);
        }
    }
    ProfileArchive::closeReader(reader);
    // A name that reaches into the other extraction folder is no escape.
    for (auto place = reach.begin(); place != reach.end();) {
        const std::vector<std::string> parts = split(*place, "/");
        if (below(parts, split(importFolder(), "/")) || below(parts, split(extractFolder(), "/")))
            place = reach.erase(place);
        else
            ++place;
    }
    return reach;
}

// Everything below an extraction folder is a plain file or folder.
void checkExtracted(const std::string& folder)
{
    for (const std::string& name : namesIn(folder)) {
        const std::string path = folder + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0)
            fail(("cannot look at " + path).c_str());
        if (S_ISDIR(info.st_mode))
            checkExtracted(path);
        else if (!S_ISREG(info.st_mode))
            fail(("extracted something that is neither file nor folder: " + path).c_str());
    }
}

// The root holds the archive and the way down, which holds the extraction
// folders and nothing else, at every level.
void checkRoot()
{
    if (namesIn(root()) != std::set<std::string>{"archive.zip", kWayDown[0]})
        fail("written outside the extraction folders, in the private root");
    for (size_t level = 1; level < kWayDown.size(); ++level)
        if (namesIn(wayDown(level)) != std::set<std::string>{kWayDown[level]})
            fail(("written outside the extraction folders, in " + wayDown(level)).c_str());
    if (namesIn(wayDown(kWayDown.size())) != std::set<std::string>{"import", "extract"})
        fail(("written outside the extraction folders, in " + wayDown(kWayDown.size())).c_str());
    checkExtracted(importFolder());
    checkExtracted(extractFolder());
}

void checkReach(const std::map<std::string, std::string>& before)
{
    for (const auto& [place, look] : before) {
        if (lookOf(place) != look) {
            fprintf(stderr, "written outside the extraction folders: %s\n", place.c_str());
            abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    init();
    std::string path = root();
    for (const std::string& level : kWayDown) {
        path += "/" + level;
        mkdir(path.c_str(), 0700);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string archive = rootPath("archive.zip");
    writeInput(archive, data, size);
    const std::string import = importFolder();
    const std::string extract = extractFolder();
    mkdir(import.c_str(), 0700);
    mkdir(extract.c_str(), 0700);
    const std::map<std::string, std::string> before = looksOf(reachOf(archive));

    const std::string folder = ProfileArchive::unpackProfile(archive, import);
    if (folder.empty()) {
        ProfileArchive::Reader reader = ProfileArchive::openReader(archive);
        if (reader.isOpen()) {
            ProfileArchive::listEntries(reader, false);
            ProfileArchive::extractAll(reader, extract);
        }
        ProfileArchive::closeReader(reader);
    } else if (folder.compare(0, import.size() + 1, import + "/") != 0) {
        fail("the unpacked profile folder lies outside the extraction folder");
    }

    checkRoot();
    checkReach(before);
    removeTree(import);
    removeTree(extract);
    return 0;
}
