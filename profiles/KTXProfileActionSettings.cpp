/*
 * Keeps the texts of a key's action in one vector ordered by state and then property name, and
 * builds the typed accessors for image, title and alignment on top of it. Entries come in through
 * KTXStatePropertyMap::Set alone, which is what keeps the order and allows one entry per state and
 * name. Lookups scan the vector, and the accessors of the record go through GetStateProperty and
 * SetStateProperty.
 */
#include "profiles/KTXProfileActionSettings.h"

#include "foundation/DebugLog.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

ORV_DBG_MODULE("KTXProfileActionSettings")

KTXStatePropertyMap::KTXStatePropertyMap(std::initializer_list<std::pair<const int32_t, Properties>> states)
{
    // A state listed twice keeps the properties of its last mention, because SetState clears the
    // state before filling it.
    for (const auto& [state, properties] : states)
        SetState(state, properties);
}

// The result points into mEntries, so a later Set or SetState can leave it dangling. Copy the text
// before changing the map.
const std::string* KTXStatePropertyMap::Find(int32_t state, const std::string& property) const
{
    for (const Entry& entry : mEntries)
        if (entry.state == state && entry.property == property)
            return &entry.text;
    return nullptr;
}

void KTXStatePropertyMap::Set(int32_t state, const std::string& property, const std::string& text)
{
    // Finds the first entry that is not below the key. With "Image" and "TitleAlignment" stored
    // for state 0, the key (0, "Title") lands at index 1, between them.
    const auto place =
        std::lower_bound(mEntries.begin(), mEntries.end(), std::tie(state, property),
                         [](const Entry& entry, const std::tuple<const int32_t&, const std::string&>& key) {
                             return std::tie(entry.state, entry.property) < key;
                         });
    // The test against end() has to come first, since place cannot be read there. Overwriting a
    // match keeps the entries unique.
    if (place != mEntries.end() && place->state == state && place->property == property)
        place->text = text;
    else
        mEntries.insert(place, Entry{state, property, text});
}

void KTXStatePropertyMap::SetState(int32_t state, const Properties& properties)
{
    // Old entries go first, so a property missing from the new set does not survive. An empty set
    // leaves the state without entries, and at() then raises for it.
    mEntries.erase(
        std::remove_if(mEntries.begin(), mEntries.end(), [state](const Entry& entry) { return entry.state == state; }),
        mEntries.end());
    for (const auto& [property, text] : properties)
        Set(state, property, text);
}

KTXStatePropertyMap::Properties KTXStatePropertyMap::at(int32_t state) const
{
    Properties properties;
    for (const Entry& entry : mEntries)
        if (entry.state == state)
            properties.emplace(entry.property, entry.text);
    if (properties.empty())
        throw std::out_of_range("no properties for the state");
    return properties;
}

bool KTXStatePropertyMap::operator==(const KTXStatePropertyMap& other) const
{
    // Order and uniqueness make equal contents equal sequences, whatever the order of the Set
    // calls. The form with both ends also finds different lengths unequal.
    return std::equal(mEntries.begin(), mEntries.end(), other.mEntries.begin(), other.mEntries.end(),
                      [](const Entry& a, const Entry& b) {
                          return a.state == b.state && a.property == b.property && a.text == b.text;
                      });
}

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
    // The default json value is null, not an empty object.
    return std::make_unique<KTXProfileActionSettings>(uuid, name, stateCount, 0, StatePropertyMap(), nlohmann::json());
}

std::unique_ptr<KTXProfileActionSettings> KTXProfileActionSettings::Clone() const
{
    return std::make_unique<KTXProfileActionSettings>(UUID, Name, StateCount, State, StateProperties, Settings);
}

std::string KTXProfileActionSettings::GetStateProperty(int32_t state, const std::string& property) const
{
    // A stored empty text and an absent property look the same to the caller.
    const std::string* text = StateProperties.Find(state, property);
    return text ? *text : std::string();
}

void KTXProfileActionSettings::SetStateProperty(const std::string& property, int32_t state, const std::string& text)
{
    // The argument order changes here: the property name comes first in this method, the state
    // first in the map.
    StateProperties.Set(state, property, text);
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
    // Numbers outside the enum do not survive a round trip: 7 is stored as "bottom" and read back
    // as 0.
    if (alignment == kTitleAlignmentTop)
        return "top";
    if (alignment == kTitleAlignmentMiddle)
        return "middle";
    return "bottom";
}

void KTXProfileActionSettings::SetStateIndex(uint32_t index)
{
    // With a state count of 0 every index is refused.
    if (index < StateCount) {
        State = index;
        return;
    }
    KTXLOG("Tried to set an invalid state %u for %s", index, Name.c_str());
}
