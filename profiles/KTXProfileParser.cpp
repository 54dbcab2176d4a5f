#include "profiles/KTXProfileParser.h"

#include "foundation/DebugLog.h"
#include "foundation/orv/OrvFile.h"
#include "foundation/orv/OrvString.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfileParserTesting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <exception>
#include <stdexcept>
#include <unordered_set>

ORV_DBG_MODULE("KTXProfileParser")

namespace {

using json = nlohmann::json;

constexpr char kManifestFileName[] = "manifest.json";
constexpr char kSubProfilesFolderName[] = "Profiles";
constexpr char kManifestVersion[] = "1.0";

// The reader's helpers log under the name of its entry point, where callers
// look for them.
#define KTX_READER_LOG(...)                                                                                            \
    dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "KTXProfileParser::CreateProfileWithPath", __VA_ARGS__)

// What one load of a profile tree keeps track of.
struct TreeRead
{
    // The folders of the pages being read, from the top down to the current
    // one: a folder key that names one of them would never end.
    std::unordered_set<std::string> chain;
    // Pages read so far (those that failed included).
    int pages = 0;
    // Set when a folder key names a sub-profile that could not be read: then
    // the tree on disk holds more than what was loaded.
    bool incomplete = false;
    // Manifest bytes read so far, re-reads of one sub-profile included.
    int64_t manifestBytes = 0;
};

// A folder that is not reached through a symlink.
bool isRealFolder(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether anything, a dangling symlink included, bears the name.
bool entryExists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::string stringMember(const json& object, const char* name)
{
    if (!object.is_object())
        return std::string();
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// One coordinate of a key name, read the way the usual string-to-integer
// conversion reads it: leading white space, an optional sign, then decimal
// digits up to the first other character. *end receives the index after the
// digits.
int32_t readCoordinate(const std::string& keyName, size_t start, size_t* end)
{
    size_t at = start;
    while (at < keyName.size() && std::isspace(static_cast<unsigned char>(keyName[at])))
        ++at;
    bool negative = false;
    if (at < keyName.size() && (keyName[at] == '+' || keyName[at] == '-'))
        negative = keyName[at++] == '-';
    const size_t digits = at;
    int64_t value = 0;
    bool tooLarge = false;
    while (at < keyName.size() && keyName[at] >= '0' && keyName[at] <= '9') {
        if (!tooLarge)
            value = value * 10 + (keyName[at] - '0');
        if (value > int64_t(INT32_MAX) + 1)
            tooLarge = true;
        ++at;
    }
    if (at == digits)
        throw std::invalid_argument("invalid key position \"" + keyName + "\"");
    if (negative)
        value = -value;
    if (tooLarge || value > INT32_MAX || value < INT32_MIN)
        throw std::out_of_range("key position \"" + keyName + "\" out of range");
    *end = at;
    return int32_t(value);
}

// Refuses JSON nested deeper than kMaxManifestNesting: copying or writing such
// a value would recurse as deep. Counted on the text before it is parsed,
// which costs a fraction of a check at every event of the parser.
void limitNesting(const std::string& text)
{
    if (OrvString_JsonNestsDeeperThan(text.data(), text.size(), kMaxManifestNesting))
        throw std::runtime_error("manifest nested too deeply");
}

constexpr size_t kKeptManifestBufferBytes = 64 * 1024;

int64_t& manifestBytesPerTreeForTesting()
{
    static int64_t bytes = 0;
    return bytes;
}

int64_t manifestBytesPerTree()
{
    return manifestBytesPerTreeForTesting() > 0 ? manifestBytesPerTreeForTesting() : kMaxManifestBytesPerTree;
}

// Reads the manifest whole, refusing one larger than kMaxManifestBytes and
// one that would take the tree beyond kMaxManifestBytesPerTree.
json readManifest(const std::string& path, TreeRead& tree)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        struct stat info;
        if (stat(path.c_str(), &info) != 0)
            throw std::runtime_error("manifest not found");
        throw std::runtime_error("cannot open the manifest");
    }
    struct Closer
    {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat info;
    if (fstat(fd, &info) != 0)
        throw std::runtime_error("cannot open the manifest");
    if (S_ISDIR(info.st_mode))
        throw std::runtime_error("manifest not found");
    if (!S_ISREG(info.st_mode))
        throw std::runtime_error("the manifest is not a regular file");
    const int64_t left = manifestBytesPerTree() - tree.manifestBytes;
    const auto tooLarge = [] {
        return std::runtime_error("manifest larger than " + std::to_string(kMaxManifestBytes) + " bytes");
    };
    const auto beyondTree = [] {
        return std::runtime_error("the profile tree has read its limit of " + std::to_string(manifestBytesPerTree()) +
                                  " manifest bytes");
    };
    if (info.st_size > kMaxManifestBytes)
        throw tooLarge();
    if (info.st_size > left)
        throw beyondTree();
    // The file may grow meanwhile: never read more than the limits allow.
    const int64_t cap = std::min(kMaxManifestBytes, left);
    // One buffer per thread, kept between manifests of a usual size: a store
    // of thousands of pages would otherwise allocate and free a large block
    // for each, which costs the allocator far more than the block is worth.
    static thread_local std::string content;
    struct Release
    {
        ~Release()
        {
            if (content.capacity() > kKeptManifestBufferBytes)
                std::string().swap(content);
        }
    } release;
    content.clear();
    content.reserve(size_t(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::runtime_error("cannot read the manifest");
        if (got == 0)
            break;
        if (int64_t(content.size()) + got > cap)
            throw cap == kMaxManifestBytes ? tooLarge() : beyondTree();
        content.append(buffer, size_t(got));
        // A short read of a regular file ends at its end: once the size
        // seen on opening is read, no further read is needed to know it.
        if (size_t(got) < sizeof buffer && int64_t(content.size()) >= int64_t(info.st_size))
            break;
    }
    tree.manifestBytes += int64_t(content.size());
    limitNesting(content);
    return json::parse(content);
}

// The key record of one member of "Actions".
std::unique_ptr<KTXProfileActionSettings> readKey(const json& key, const std::string& uuid)
{
    const std::string name = stringMember(key, "Name");
    uint64_t state = 0;
    json settings;
    KTXProfileActionSettings::StatePropertyMap properties;
    if (key.is_object()) {
        const auto stateValue = key.find("State");
        if (stateValue != key.end() && stateValue->is_number_unsigned())
            state = stateValue->get<uint64_t>();
        const auto settingsValue = key.find("Settings");
        if (settingsValue != key.end() && settingsValue->is_object())
            settings = *settingsValue;
        const auto states = key.find("States");
        if (states != key.end() && states->is_array()) {
            int32_t index = 0;
            for (const json& element : *states) {
                for (const char* property : {kStatePropertyImage, kStatePropertyTitle, kStatePropertyTitleAlignment}) {
                    const std::string text = stringMember(element, property);
                    if (!text.empty())
                        properties.Set(index, property, text);
                }
                ++index;
            }
        }
    }
    const uint32_t stateCount = KTXPluginManager::GetInstance()->GetActionStateCount(uuid);
    // A state beyond the count becomes 0, as does one beyond 32 bits.
    return std::make_unique<KTXProfileActionSettings>(uuid, name, stateCount, state < stateCount ? uint32_t(state) : 0u,
                                                      properties, settings);
}

std::unique_ptr<KTXProfile> readPage(const std::string& pageFolder, const std::string& subProfileFolder,
                                     TreeRead& tree);

// The sub-profile that a folder key names, or null (logged) when the key is
// to be dropped.
std::unique_ptr<KTXProfile> readLinkedPage(const std::string& link, const std::string& subProfileFolder, TreeRead& tree)
{
    if (link.empty())
        return nullptr;
    // The link comes from a manifest that may have been imported: it must be
    // one plain folder name inside the sub-profile folder.
    std::string folder;
    if (!OrvFile_JoinCheckedName(subProfileFolder, link + ProfileFolderExtension(), &folder)) {
        tree.incomplete = true;
        return nullptr;
    }
    if (tree.chain.count(folder)) {
        KTX_READER_LOG("The folder key to %s leads back to a page that is being read", folder.c_str());
        return nullptr;
    }
    if (tree.pages >= kMaxPagesPerProfileTree) {
        KTX_READER_LOG("Not reading %s: the profile tree has reached its limit of %d pages", folder.c_str(),
                       kMaxPagesPerProfileTree);
        tree.incomplete = true;
        return nullptr;
    }
    std::unique_ptr<KTXProfile> page = readPage(folder, subProfileFolder, tree);
    if (!page)
        tree.incomplete = true;
    return page;
}

std::unique_ptr<KTXProfile> readPageOrThrow(const std::string& pageFolder, const std::string& subProfileFolder,
                                            TreeRead& tree)
{
    // Records and sub-profiles read so far; whatever is left here when a
    // member fails the page is destroyed with it.
    struct Parts
    {
        KTXProfileKeyGrid grid;
        std::vector<std::unique_ptr<KTXProfile>> subProfiles;
        ~Parts()
        {
            for (KTXProfileActionSettings* record : grid.cells)
                delete record;
        }
    } parts;

    if (pageFolder.empty())
        throw std::invalid_argument("empty profile path");
    const std::string uuid = ProfileUUIDFromFolderName(pageFolder);
    if (uuid.empty())
        throw std::invalid_argument("empty profile UUID");
    const json manifest = readManifest(ManifestPath(pageFolder), tree);

    const auto actions = manifest.is_object() ? manifest.find("Actions") : manifest.end();
    if (actions != manifest.end() && actions->is_object()) {
        for (const auto& member : actions->items()) {
            const std::string& keyName = member.key();
            if (std::count(keyName.begin(), keyName.end(), ',') != 1)
                continue;
            size_t end = 0;
            KTXKeyPosition position;
            position.column = readCoordinate(keyName, 0, &end);
            position.row = readCoordinate(keyName, end + 1, &end);
            if (position.column < 0 || position.row < 0)
                continue;

            const json& key = member.value();
            const std::string actionUUID = stringMember(key, "UUID");
            std::unique_ptr<KTXProfileActionSettings> record = readKey(key, actionUUID);
            if (actionUUID == kOpenChildActionUUID) {
                std::unique_ptr<KTXProfile> subProfile =
                    readLinkedPage(stringMember(record->Settings, kProfileUUIDSetting), subProfileFolder, tree);
                if (!subProfile) {
                    KTX_READER_LOG("Action %s(%s) dropped when parsing manifest file of %s profile", actionUUID.c_str(),
                                   keyName.c_str(), pageFolder.c_str());
                    continue;
                }
                parts.subProfiles.push_back(std::move(subProfile));
            }
            // Two names can denote one key (" 2,1" and "2,1"): the later one
            // replaces the earlier.
            KTXProfileActionSettings*& cell = parts.grid.At(position);
            delete cell;
            cell = record.release();
        }
    }

    auto page = std::make_unique<KTXProfile>(uuid, pageFolder, stringMember(manifest, "Name"),
                                             stringMember(manifest, "Version"), stringMember(manifest, "AppIdentifier"),
                                             parts.grid);
    parts.grid = KTXProfileKeyGrid(); // the page owns the records now
    for (std::unique_ptr<KTXProfile>& subProfile : parts.subProfiles)
        page->AddSubProfileWhileReading(std::move(subProfile));
    page->SetDeviceUUID(stringMember(manifest, "DeviceUUID"), stringMember(manifest, "DeviceSynthUUID"));
    return page;
}

std::unique_ptr<KTXProfile> readPage(const std::string& pageFolder, const std::string& subProfileFolder, TreeRead& tree)
{
    ++tree.pages;
    tree.chain.insert(pageFolder);
    std::unique_ptr<KTXProfile> page;
    try {
        page = readPageOrThrow(pageFolder, subProfileFolder, tree);
    } catch (const std::exception& e) {
        KTX_READER_LOG("Exception '%s' when parsing manifest file of %s profile", e.what(), pageFolder.c_str());
    } catch (...) {
        KTX_READER_LOG("Exception when parsing manifest file of %s profile", pageFolder.c_str());
    }
    tree.chain.erase(pageFolder);
    return page;
}

json stateToJson(const KTXProfileActionSettings& record, int32_t state)
{
    return json{{kStatePropertyImage, record.GetStateProperty(state, kStatePropertyImage)},
                {kStatePropertyTitle, record.GetStateProperty(state, kStatePropertyTitle)},
                {kStatePropertyTitleAlignment, record.GetStateProperty(state, kStatePropertyTitleAlignment)}};
}

// True when the folder holds a manifest that cannot be read as one.
bool hasUnreadableManifest(const std::string& pageFolder)
{
    const std::string path = ManifestPath(pageFolder);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return errno != ENOENT;
    try {
        TreeRead tree;
        readManifest(path, tree);
        return false;
    } catch (...) {
        return true;
    }
}

} // namespace

void KTXProfileParser_SetManifestBytesPerTreeForTesting(int64_t bytes)
{
    manifestBytesPerTreeForTesting() = bytes;
}

std::unique_ptr<KTXProfile> KTXProfileParser::CreateProfileWithPath(const std::string& pageFolder,
                                                                    const std::string& subProfileFolder)
{
    TreeRead tree;
    return readPage(pageFolder, subProfileFolder, tree);
}

std::unique_ptr<KTXProfile> KTXProfileParser::LoadProfileFolder(const std::string& folder, bool purge)
{
    const std::string subProfileFolder = OrvFile_JoinPath(folder, kSubProfilesFolderName);
    TreeRead tree;
    std::unique_ptr<KTXProfile> page = readPage(folder, subProfileFolder, tree);
    if (!page || !purge)
        return page;
    if (tree.incomplete) {
        // What the unread pages link to is unknown: deleting now could delete
        // a page of the tree.
        KTXLOG("Not purging %s: a linked sub-profile could not be read", subProfileFolder.c_str());
        return page;
    }
    // Deleting through a link would delete whatever it leads to: a user's
    // folder, or pages of another tree.
    if (!isRealFolder(folder) || !isRealFolder(subProfileFolder)) {
        if (entryExists(subProfileFolder))
            KTXLOG("Not purging %s: it or its profile folder is a symlink, not a folder", subProfileFolder.c_str());
        return page;
    }
    std::unordered_set<std::string> uuids;
    for (const KTXProfile* subProfile : page->GetAllSubProfiles())
        uuids.insert(subProfile->UUID);
    for (const std::string& entry : ListProfileFolders(subProfileFolder)) {
        const std::string uuid = ProfileUUIDFromFolderName(entry);
        if (!uuid.empty() && uuids.count(uuid))
            continue;
        if (isRealFolder(entry) && hasUnreadableManifest(entry)) {
            // A page that failed to load lost its folder key when its parent
            // was saved again; it is the user's work, kept until it reads.
            KTXLOG("Not deleting %s: no page links to it, but its manifest cannot be read", entry.c_str());
            continue;
        }
        KTXLOG("Deleting %s: no page of profile %s links to it", entry.c_str(), page->UUID.c_str());
        // A link is removed as a link (OrvFile_RemoveDirectory refuses one,
        // OrvFile_DeleteFile unlinks it); nothing is deleted through it.
        const bool deleted = isRealFolder(entry) ? OrvFile_RemoveDirectory(entry) : OrvFile_DeleteFile(entry);
        if (!deleted)
            KTXLOG("Could not delete %s", entry.c_str());
    }
    return page;
}

std::string KTXProfileParser::ManifestText(const KTXProfile& page)
{
    json manifest = {{"Version", kManifestVersion}, {"Name", page.Name}, {"Actions", json::object()}};
    if (!page.AppIdentifier.empty())
        manifest["AppIdentifier"] = page.AppIdentifier;
    if (!page.DeviceUUID.empty())
        manifest["DeviceUUID"] = page.DeviceUUID;
    if (!page.DeviceSynthUUID.empty())
        manifest["DeviceSynthUUID"] = page.DeviceSynthUUID;

    json& actions = manifest["Actions"];
    for (int32_t row = 0; row < KTXProfileKeyGrid::rows; ++row) {
        for (int32_t column = 0; column < KTXProfileKeyGrid::columns; ++column) {
            const KTXKeyPosition position{column, row};
            const KTXProfileActionSettings* record = page.GetActionSettingsAt(position);
            if (!record)
                continue;
            json states = json::array();
            for (uint32_t state = 0; state < record->StateCount; ++state)
                states.push_back(stateToJson(*record, int32_t(state)));
            actions[KTXProfile::KeyCoordinateString(position)] = {{"Name", record->Name},
                                                                  {"UUID", record->UUID},
                                                                  {"State", record->State},
                                                                  {"Settings", record->Settings},
                                                                  {"States", std::move(states)}};
        }
    }
    // Texts taken from the system (an application path, say) need not be
    // UTF-8; they are written with replacement characters instead of failing.
    return manifest.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string ProfileFolderExtension()
{
    return ".tyProfile";
}

bool HasProfileFolderExtension(const std::string& text)
{
    const std::string extension = ProfileFolderExtension();
    return text.size() >= extension.size() &&
           text.compare(text.size() - extension.size(), extension.size(), extension) == 0;
}

std::string ManifestPath(const std::string& folder)
{
    return OrvFile_JoinPath(folder, kManifestFileName);
}

std::string ProfileUUIDFromFolderName(const std::string& path)
{
    if (!HasProfileFolderExtension(path))
        return std::string();
    const std::string stem = path.substr(0, path.rfind('.'));
    const size_t separator = stem.find_last_of("/\\");
    return separator == std::string::npos ? stem : stem.substr(separator + 1);
}

std::vector<std::string> ListProfileFolders(const std::string& folder)
{
    std::vector<std::string> names;
    std::vector<std::string> paths;
    if (!OrvFile_ListDirectory(folder, names, true))
        return paths;
    for (const std::string& name : names) {
        std::string path;
        if (HasProfileFolderExtension(name) && OrvFile_JoinCheckedName(folder, name, &path))
            paths.push_back(path);
    }
    return paths;
}
