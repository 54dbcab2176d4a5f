// One loaded plugin folder: its texts, its folder and the action kinds its
// manifest defines, in manifest order. Owned by the plugin manager.
#pragma once

#include "profiles/KTXPluginAction.h"

#include <memory>
#include <string>
#include <vector>

class KTXPlugin
{
public:
    KTXPlugin(std::string version, std::string name, std::string description, std::string author, std::string url,
              std::string folder, std::vector<std::unique_ptr<KTXPluginAction>> actions);

    const std::string& GetVersion() const { return mVersion; }
    // Translated texts.
    const std::string& GetName() const { return mName; }
    const std::string& GetDescription() const { return mDescription; }
    const std::string& GetAuthor() const { return mAuthor; }
    const std::string& GetURL() const { return mURL; }
    // The plugin folder: the plugins folder joined with the folder's name.
    const std::string& GetFolder() const { return mFolder; }

    const std::vector<std::unique_ptr<KTXPluginAction>>& GetActions() const { return mActions; }

    // The identifiers of the actions, in manifest order (a repeated one
    // appears as often as the manifest repeats it).
    std::vector<std::string> GetActionUUIDs() const;

    // The first definition of the identifier in this plugin, or null.
    const KTXPluginAction* FindAction(const std::string& uuid) const;

private:
    std::string mVersion;
    std::string mName;
    std::string mDescription;
    std::string mAuthor;
    std::string mURL;
    std::string mFolder;
    std::vector<std::unique_ptr<KTXPluginAction>> mActions;
};
