// The state rule the streaming-program keys (OBS, Streamlabs OBS, the
// capture application, XSplit) share: a key mirrors its program as state 0
// (active) or 1 (inactive).
#pragma once

#include <cstddef>
#include <string>
#include <utility>

class KTXAction;

// On a shown page the grid model stores the state, saves the profile and
// sends the key again; an action on no shown page only has its record
// changed (the state is refused and logged when the definition has fewer
// states), nothing is rendered and the profile file is not written.
void KTXSetProgramActionState(KTXAction* action, unsigned int state);

// State 0 when active, 1 when not, by the same two paths.
void KTXSetProgramActionActive(KTXAction* action, bool active);

// The kind of a key among those one class serves: the entry named by the
// identifier's rest after the class's prefix; `other` for any identifier
// that is not the prefix and one of the names.
template <typename Kind, std::size_t N>
Kind KTXProgramActionKind(const std::string& identifier, const char* prefix,
                          const std::pair<const char*, Kind> (&kinds)[N], Kind other)
{
    const std::string start(prefix);
    if (identifier.compare(0, start.size(), start) != 0)
        return other;
    for (const auto& [name, kind] : kinds)
        if (identifier.compare(start.size(), std::string::npos, name) == 0)
            return kind;
    return other;
}
