// Test seam of the action factory; the program never calls it.
#pragma once

#include <functional>
#include <string>

class KTXAction;
class KTXPluginAction;
class KTXProfileActionSettings;

// Makes maker the class of identifier for the factory, ahead of the
// catalogue test and the built-in classes; maker gets the catalogue's
// definition (may be null) and the record. An empty maker removes it.
void KTXActionCreator_SetMakerForTesting(
    const std::string& identifier,
    std::function<KTXAction*(const KTXPluginAction* definition, KTXProfileActionSettings* record)> maker);
