/*
 * Fixes the kind of an OBS-type key once, at construction, and hands its active flag to the state
 * rule shared with the other program keys.
 */
#include "actions/integrations/KTXOBSKeyAction.h"

#include "actions/integrations/KTXProgramActionState.h"

#include <utility>

namespace {

KTXOBSKeyAction::Kind kindOf(const std::string& identifier, const char* prefix)
{
    using Kind = KTXOBSKeyAction::Kind;
    static const std::pair<const char*, Kind> kinds[] = {
        {"scene", Kind::Scene},   {"source", Kind::Source}, {"mixeraudio", Kind::MixerAudio},
        {"stream", Kind::Stream}, {"record", Kind::Record},
    };
    // With the prefix "a." the identifier "a.scene" gives Scene, while "a.scenes" and "b.scene"
    // give Other, because the rest must equal a whole name.
    return KTXProgramActionKind(identifier, prefix, kinds, Kind::Other);
}

} // namespace

KTXOBSKeyAction::KTXOBSKeyAction(const KTXPluginAction* definition, KTXProfileActionSettings* record,
                                 const char* prefix)
    : KTXAction(definition, record), mKind(kindOf(GetUUID(), prefix))
{
}

void KTXOBSKeyAction::SetActiveState(bool active)
{
    KTXSetProgramActionActive(this, active);
}
