#include "profiles/KTXProfileActionSettings.h"

#include "foundation/DebugLog.h"

ORV_DBG_MODULE("KTXProfileActionSettings")

KTXProfileActionSettings::KTXProfileActionSettings(const std::string& uuid, const std::string& name,
                                                   uint32_t stateCount, uint32_t state,
                                                   const StatePropertyMap& stateProperties,
                                                   const nlohmann::json& settings)
    : UUID(uuid), Name(name), StateCount(stateCount), State(state < stateCount ? state : 0),
      StateProperties(stateProperties), Settings(settings)
{
}

std::unique_ptr<KTXProfileActionSettings> KTXProfileActionSettings::Create(const std::string& uuid,
                                                                           const std::string& name, uint32_t stateCount)
{
    return std::make_unique<KTXProfileActionSettings>(uuid, name, stateCount, 0, StatePropertyMap(), nlohmann::json());
}

std::unique_ptr<KTXProfileActionSettings> KTXProfileActionSettings::Clone() const
{
    return std::make_unique<KTXProfileActionSettings>(UUID, Name, StateCount, State, StateProperties, Settings);
}

std::string KTXProfileActionSettings::GetStateProperty(int32_t state, const std::string& property) const
{
    const auto found = StateProperties.find(state);
    if (found == StateProperties.end())
        return std::string();
    const auto value = found->second.find(property);
    return value == found->second.end() ? std::string() : value->second;
}

void KTXProfileActionSettings::SetStateProperty(const std::string& property, int32_t state, const std::string& text)
{
    StateProperties[state][property] = text;
}

std::string KTXProfileActionSettings::GetStateImage(int32_t state) const
{
    return GetStateProperty(state, kStatePropertyImage);
}

void KTXProfileActionSettings::SetStateImage(int32_t state, const std::string& fileName)
{
    SetStateProperty(kStatePropertyImage, state, fileName);
}

std::string KTXProfileActionSettings::GetTitle() const
{
    return GetStateProperty(0, kStatePropertyTitle);
}

void KTXProfileActionSettings::SetTitle(const std::string& title)
{
    SetStateProperty(kStatePropertyTitle, 0, title);
}

int KTXProfileActionSettings::GetTitleAlignment(int32_t state) const
{
    return TitleAlignmentFromText(GetStateProperty(state, kStatePropertyTitleAlignment));
}

void KTXProfileActionSettings::SetTitleAlignment(int32_t state, int alignment)
{
    SetStateProperty(kStatePropertyTitleAlignment, state, TitleAlignmentToText(alignment));
}

int KTXProfileActionSettings::TitleAlignmentFromText(const std::string& text)
{
    if (text == "top")
        return kTitleAlignmentTop;
    if (text == "middle")
        return kTitleAlignmentMiddle;
    return kTitleAlignmentBottom;
}

std::string KTXProfileActionSettings::TitleAlignmentToText(int alignment)
{
    if (alignment == kTitleAlignmentTop)
        return "top";
    if (alignment == kTitleAlignmentMiddle)
        return "middle";
    return "bottom";
}

void KTXProfileActionSettings::SetStateIndex(uint32_t index)
{
    if (index < StateCount) {
        State = index;
        return;
    }
    KTXLOG("Tried to set an invalid state %u for %s", index, Name.c_str());
}
