// One kind of action as a plugin manifest defines it: its identifier, the
// texts the key editor shows, the name of its icon and the image name of each
// of its states. Image names are file names without extension in the
// plugin's "Images" folder.
//
// A definition belongs to its plugin and is never changed after loading;
// actions and views keep pointers to it for the whole run.
#pragma once

#include <string>
#include <unordered_map>

class KTXPluginAction
{
public:
    KTXPluginAction(std::string uuid, std::string name, std::string icon, std::string tooltip,
                    std::unordered_map<int, std::string> stateImages);

    // The action identifier.
    const std::string& GetUUID() const { return mUUID; }
    // The display name and the tooltip, translated when the plugin has a
    // translation for the user's language.
    const std::string& GetName() const { return mName; }
    const std::string& GetTooltip() const { return mTooltip; }
    // The icon's image name; empty when the manifest names none.
    const std::string& GetIcon() const { return mIcon; }

    // The image name of the state; empty when that state has no image.
    std::string GetStateImage(int state) const;

    // The states that have an image, by state index.
    const std::unordered_map<int, std::string>& GetStateImages() const { return mStateImages; }

private:
    std::string mUUID;
    std::string mName;
    std::string mIcon;
    std::string mTooltip;
    std::unordered_map<int, std::string> mStateImages;
};
