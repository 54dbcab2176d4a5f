// The record of one key's action on a profile page: which action it is, its
// current state, the custom image, title and title alignment of each state,
// and the action's own settings.
//
// A record has exactly one owner: a page's grid cell, a live action or the
// code that created it. A page always stores a copy (Clone).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Names of the per-state properties.
inline constexpr char kStatePropertyImage[] = "Image";
inline constexpr char kStatePropertyTitle[] = "Title";
inline constexpr char kStatePropertyTitleAlignment[] = "TitleAlignment";

// Title alignments as numbers; the manifest stores them as "bottom", "top"
// and "middle".
enum KTXTitleAlignment
{
    kTitleAlignmentBottom = 0,
    kTitleAlignmentTop = 1,
    kTitleAlignmentMiddle = 2,
};

// State index -> property name -> text, kept in one array sorted by state
// and name: a key has a few properties, and a store holds tens of thousands
// of keys, whose records are built while the program starts.
class KTXStatePropertyMap
{
public:
    using Properties = std::map<std::string, std::string>;

    KTXStatePropertyMap() = default;
    KTXStatePropertyMap(std::initializer_list<std::pair<const int32_t, Properties>> states);

    // The text of a state's property; null when it is absent.
    const std::string* Find(int32_t state, const std::string& property) const;
    void Set(int32_t state, const std::string& property, const std::string& text);
    // Replaces every property of the state.
    void SetState(int32_t state, const Properties& properties);
    // The properties of a state; raises std::out_of_range when it has none.
    Properties at(int32_t state) const;
    bool empty() const { return mEntries.empty(); }

    bool operator==(const KTXStatePropertyMap& other) const;
    bool operator!=(const KTXStatePropertyMap& other) const { return !(*this == other); }

private:
    struct Entry
    {
        int32_t state;
        std::string property;
        std::string text;
    };
    std::vector<Entry> mEntries;
};

class KTXProfileActionSettings
{
public:
    using StatePropertyMap = KTXStatePropertyMap;

    // A state that is not below the state count becomes 0 (so a count of 0
    // always gives state 0).
    KTXProfileActionSettings(const std::string& uuid, const std::string& name, uint32_t stateCount, uint32_t state,
                             const StatePropertyMap& stateProperties, const nlohmann::json& settings);

    // A new record in state 0 without properties or settings.
    static std::unique_ptr<KTXProfileActionSettings> Create(const std::string& uuid, const std::string& name,
                                                            uint32_t stateCount);

    // A deep copy (the state rule of the constructor applies again).
    std::unique_ptr<KTXProfileActionSettings> Clone() const;

    // The property of a state; "" when the state or the property is absent.
    std::string GetStateProperty(int32_t state, const std::string& property) const;
    void SetStateProperty(const std::string& property, int32_t state, const std::string& text);

    // "Image": the file name of the state's custom image inside the key's
    // "CustomImages" folder; "" for none.
    std::string GetStateImage(int32_t state) const;
    void SetStateImage(int32_t state, const std::string& fileName);

    // "Title" is kept for state 0 only, whatever the current state.
    std::string GetTitle() const;
    void SetTitle(const std::string& title);

    // "TitleAlignment" of a state, as a KTXTitleAlignment number.
    int GetTitleAlignment(int32_t state) const;
    void SetTitleAlignment(int32_t state, int alignment);

    // "top" 1, "middle" 2, anything else (also "Top" or "") 0.
    static int TitleAlignmentFromText(const std::string& text);
    // 1 "top", 2 "middle", any other number "bottom".
    static std::string TitleAlignmentToText(int alignment);

    // Makes index the current state when it is below the state count;
    // otherwise leaves the state as it is and logs.
    void SetStateIndex(uint32_t index);

    // Read and written directly by the holders.
    std::string UUID;    // the action identifier
    std::string Name;    // the action's name as stored with the key
    uint32_t StateCount; // number of states of the action kind
    uint32_t State;      // the current state
    StatePropertyMap StateProperties;
    nlohmann::json Settings; // the action's own settings; null for none
};
