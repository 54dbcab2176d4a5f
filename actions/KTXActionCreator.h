// The only place where live actions are made: turns an action identifier and
// a key's action record into an object of the class that serves the
// identifier, or into a KTXUnknownAction when the catalogue does not know
// the identifier or no class serves it (logged; loading a page never fails
// for that reason).
//
// GUI thread only.
#pragma once

#include <string>

class KTXAction;
class KTXProfileActionSettings;

class KTXActionCreator
{
public:
    // Never null. The action takes over record (may be null); the caller
    // owns the action.
    static KTXAction* CreateNewAction(const std::string& identifier, KTXProfileActionSettings* record);
    // CreateNewAction with a fresh record of the identifier, the name and the
    // catalogue's state count (at least 1).
    static KTXAction* CreateActionWithDefaultSettings(const std::string& identifier, const std::string& name);
};
