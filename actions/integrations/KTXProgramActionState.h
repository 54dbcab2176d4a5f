// The state rule the streaming-program keys (OBS, Streamlabs OBS, the
// capture application, XSplit) share: a key mirrors its program as state 0
// (active) or 1 (inactive).
#pragma once

class KTXAction;

// On a shown page the grid model stores the state, saves the profile and
// sends the key again; an action on no shown page only has its record
// changed (the state is refused and logged when the definition has fewer
// states), nothing is rendered and the profile file is not written.
void KTXSetProgramActionState(KTXAction* action, unsigned int state);

// State 0 when active, 1 when not, by the same two paths.
void KTXSetProgramActionActive(KTXAction* action, bool active);
