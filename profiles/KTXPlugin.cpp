/*
 * Takes over a plugin's parsed texts and actions and searches those actions by comparing
 * identifiers one after another, in manifest order.
 */
#include "profiles/KTXPlugin.h"

#include <utility>

KTXPlugin::KTXPlugin(std::string version, std::string name, std::string description, std::string author,
                     std::string url, std::string folder, std::vector<std::unique_ptr<KTXPluginAction>> actions)
    : mVersion(std::move(version)), mName(std::move(name)), mDescription(std::move(description)),
      mAuthor(std::move(author)), mURL(std::move(url)), mFolder(std::move(folder)), mActions(std::move(actions))
{
}

std::vector<std::string> KTXPlugin::GetActionUUIDs() const
{
    std::vector<std::string> uuids;
    uuids.reserve(mActions.size());
    for (const auto& action : mActions)
        uuids.push_back(action->GetUUID());
    return uuids;
}

const KTXPluginAction* KTXPlugin::FindAction(const std::string& uuid) const
{
    // The first match wins, so a repeated identifier hides its later definitions. The plugin keeps
    // ownership; callers must not delete the result.
    for (const auto& action : mActions)
        if (action->GetUUID() == uuid)
            return action.get();
    return nullptr;
}
