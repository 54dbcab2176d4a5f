// The action catalogue: every kind of action a key can carry, read once at
// start from the plugin folders ("<identifier>.tessalyPadPlugin", each with
// "manifest.json", optional translation files and "Images"), and the lookups
// the rest of the program makes by action identifier.
//
// Plugins are loaded in byte order of their folder names. When two plugins
// define the same identifier the first one keeps it; every lookup answers
// with the first definition in load order and, within a plugin, in manifest
// order.
//
// Loading happens on the GUI thread; lookups happen there and on the threads
// that read profile pages (KTXProfileStoreReader). The catalogue is filled
// before anything else looks at it and is not changed afterwards, so it
// takes no lock.
#pragma once

#include "profiles/KTXPlugin.h"
#include "profiles/KTXPluginAction.h"

#include <memory>
#include <string>
#include <vector>

class KTXPluginManager
{
public:
    // The process-wide catalogue, created empty on first use (on any thread).
    static KTXPluginManager* GetInstance();

    KTXPluginManager();
    virtual ~KTXPluginManager();
    KTXPluginManager(const KTXPluginManager&) = delete;
    KTXPluginManager& operator=(const KTXPluginManager&) = delete;

    // Appends every plugin of the folder that loads. A plugin or action that
    // is refused is logged and skipped; a folder that cannot be listed adds
    // nothing.
    void LoadPluginsInFolder(const std::string& folder);

    // The plugin identifier of a plugin folder: the last component of the
    // path ("/" or "\" separated) without its extension. Empty for a folder
    // named only ".tessalyPadPlugin".
    static std::string PluginIdentifierFromPath(const std::string& pluginPath);

    // The definition of the identifier, or null.
    const KTXPluginAction* FindAction(const std::string& uuid) const;

    // Name and tooltip of the definition; empty without one.
    std::string GetActionName(const std::string& uuid) const;
    std::string GetActionTooltip(const std::string& uuid) const;

    // The path of the definition's icon (its "@2x" file with highResolution);
    // empty without a definition or icon.
    std::string GetActionIconPath(const std::string& uuid, bool highResolution) const;

    // The path of the named image in the "Images" folder of the plugin that
    // defines the identifier: <folder>/Images/<name>.png, or <name>@2x.png
    // with highResolution. Empty without a definition, for an empty name and
    // for a name that would leave the "Images" folder. The file is not looked
    // for.
    std::string GetImagePath(const std::string& uuid, const std::string& imageName, bool highResolution) const;

    // The image path of one state of the definition; empty without one.
    std::string GetActionStateImagePath(const std::string& uuid, int state, bool highResolution) const;

    // The number of states: the states that have an image, at least 1 (also
    // without a definition).
    unsigned int GetActionStateCount(const std::string& uuid) const;

    // The folder of the plugin that defines the identifier; empty without one.
    std::string GetPluginFolder(const std::string& uuid) const;

    // The loaded plugins, in load order.
    const std::vector<std::unique_ptr<KTXPlugin>>& GetPlugins() const { return mPlugins; }

private:
    // The first plugin that defines the identifier, with that definition.
    const KTXPlugin* FindPlugin(const std::string& uuid, const KTXPluginAction** action) const;

    std::vector<std::unique_ptr<KTXPlugin>> mPlugins;
};

// The extension of plugin folders.
inline constexpr char kPluginFolderExtension[] = ".tessalyPadPlugin";
