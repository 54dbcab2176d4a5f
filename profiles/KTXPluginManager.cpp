/*
 * Builds the list of plugins from the folders on disk and answers questions about an action
 * identifier from it. LoadPluginsInFolder filters and checks the folder names, has KTXPluginParser
 * read each manifest and appends what comes back. The lookups by identifier all end in FindPlugin,
 * which scans plugins in load order and asks each for its action; the other methods turn that
 * result into a text, a path or a count, with an empty or default value when nothing is found.
 */
#include "profiles/KTXPluginManager.h"

#include "foundation/DebugLog.h"
#include "foundation/orv/OrvFile.h"
#include "foundation/orv/OrvString.h"
#include "profiles/KTXPluginParser.h"

#include <algorithm>

ORV_DBG_MODULE("KTXPluginManager")

KTXPluginManager* KTXPluginManager::GetInstance()
{
    // Made once, even when its first callers are threads that read profile
    // pages side by side.
    static KTXPluginManager* const instance = new KTXPluginManager();
    // The static is a plain pointer, so no destructor runs for the catalogue at exit and
    // definitions handed out earlier stay valid until the process ends.
    return instance;
}

KTXPluginManager::KTXPluginManager() = default;

KTXPluginManager::~KTXPluginManager() = default;

std::string KTXPluginManager::PluginIdentifierFromPath(const std::string& pluginPath)
{
    // Only the last dot is cut, so dots inside the identifier survive:
    // "/plugins/com.example.clock.tessalyPadPlugin" gives "com.example.clock". A path that ends in
    // a separator gives an empty string.
    const size_t separator = pluginPath.find_last_of("/\\");
    std::string name = separator == std::string::npos ? pluginPath : pluginPath.substr(separator + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

void KTXPluginManager::LoadPluginsInFolder(const std::string& folder)
{
    std::vector<std::string> names;
    if (!OrvFile_ListDirectory(folder, names, true))
        return;
    // The file system lists in no particular order; sorting makes "the first
    // plugin keeps an identifier" the same on every machine.
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        if (!OrvString_EndsWith(name, kPluginFolderExtension))
            continue;
        // The identifier serves the emptiness check and the log; the path is built from the full
        // folder name.
        const std::string identifier = PluginIdentifierFromPath(name);
        std::string path;
        if (identifier.empty() || !OrvFile_JoinCheckedName(folder, name, &path)) {
            KTXLOG("Plugin %s could not be loaded because of an invalid UUID", identifier.c_str());
            continue;
        }
        const std::string manifestPath = OrvFile_JoinPath(path, "manifest.json");
        if (!OrvFile_FileExists(manifestPath)) {
            KTXLOG("Plugin %s could not be loaded because of an invalid manifest", identifier.c_str());
            continue;
        }
        // Collected anew for each folder so that it includes the plugins appended by earlier
        // rounds of this loop. The parser drops actions whose identifier is already in the list.
        std::vector<std::string> loadedUUIDs;
        for (const auto& plugin : mPlugins)
            for (const auto& action : plugin->GetActions())
                loadedUUIDs.push_back(action->GetUUID());

        std::unique_ptr<KTXPlugin> plugin = KTXPluginParser::CreatePluginFromPath(path, manifestPath, loadedUUIDs);
        if (!plugin) {
            KTXLOG("Plugin %s could not be loaded", identifier.c_str());
            continue;
        }
        mPlugins.push_back(std::move(plugin));
    }
}

// Stops at the first plugin that knows the identifier. action may be null when only the plugin is
// wanted, and it is written only on a match, so callers must initialise their pointer.
const KTXPlugin* KTXPluginManager::FindPlugin(const std::string& uuid, const KTXPluginAction** action) const
{
    for (const auto& plugin : mPlugins) {
        if (const KTXPluginAction* found = plugin->FindAction(uuid)) {
            if (action)
                *action = found;
            return plugin.get();
        }
    }
    return nullptr;
}

const KTXPluginAction* KTXPluginManager::FindAction(const std::string& uuid) const
{
    // Stays null when FindPlugin finds nothing.
    const KTXPluginAction* action = nullptr;
    FindPlugin(uuid, &action);
    return action;
}

std::string KTXPluginManager::GetActionName(const std::string& uuid) const
{
    const KTXPluginAction* action = FindAction(uuid);
    return action ? action->GetName() : std::string();
}

std::string KTXPluginManager::GetActionTooltip(const std::string& uuid) const
{
    const KTXPluginAction* action = FindAction(uuid);
    return action ? action->GetTooltip() : std::string();
}

std::string KTXPluginManager::GetActionIconPath(const std::string& uuid, bool highResolution) const
{
    const KTXPluginAction* action = FindAction(uuid);
    // GetImagePath searches again for the same identifier in the same order, so it arrives at the
    // plugin that owns this definition.
    return action ? GetImagePath(uuid, action->GetIcon(), highResolution) : std::string();
}

std::string KTXPluginManager::GetImagePath(const std::string& uuid, const std::string& imageName,
                                           bool highResolution) const
{
    const KTXPlugin* plugin = FindPlugin(uuid, nullptr);
    if (!plugin || plugin->GetFolder().empty() || imageName.empty())
        return std::string();
    // Image names come from the manifest: they must stay inside "Images".
    std::string path;
    if (!OrvFile_JoinChecked(OrvFile_JoinPath(plugin->GetFolder(), "Images"),
                             imageName + (highResolution ? "@2x.png" : ".png"), &path))
        return std::string();
    return path;
}

std::string KTXPluginManager::GetActionStateImagePath(const std::string& uuid, int state, bool highResolution) const
{
    const KTXPluginAction* action = FindAction(uuid);
    // A state without an image yields an empty name, which GetImagePath turns into an empty path.
    return action ? GetImagePath(uuid, action->GetStateImage(state), highResolution) : std::string();
}

unsigned int KTXPluginManager::GetActionStateCount(const std::string& uuid) const
{
    const KTXPluginAction* action = FindAction(uuid);
    if (!action || action->GetStateImages().empty())
        return 1;
    // Counts map entries, not the highest index: images for states 0 and 2 give 2.
    return static_cast<unsigned int>(action->GetStateImages().size());
}

std::string KTXPluginManager::GetPluginFolder(const std::string& uuid) const
{
    const KTXPlugin* plugin = FindPlugin(uuid, nullptr);
    return plugin ? plugin->GetFolder() : std::string();
}
