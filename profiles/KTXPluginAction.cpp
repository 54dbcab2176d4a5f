/*
 * Holds the texts of one action kind and answers for a state's image from a map filled at
 * construction.
 */
#include "profiles/KTXPluginAction.h"

#include <utility>

KTXPluginAction::KTXPluginAction(std::string uuid, std::string name, std::string icon, std::string tooltip,
                                 std::unordered_map<int, std::string> stateImages)
    : mUUID(std::move(uuid)), mName(std::move(name)), mIcon(std::move(icon)), mTooltip(std::move(tooltip)),
      mStateImages(std::move(stateImages))
{
}

std::string KTXPluginAction::GetStateImage(int state) const
{
    // find leaves the map unchanged, whereas operator[] would add an entry and does not work on a
    // const map.
    const auto found = mStateImages.find(state);
    return found == mStateImages.end() ? std::string() : found->second;
}
