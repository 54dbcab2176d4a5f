// What the OBS Studio and Streamlabs OBS keys (KA_OBS, KA_StreamlabsOBS)
// share: both programs offer the same five kinds of key, named by the end
// of the identifier after the class's own prefix, and both keys mirror
// their program as state 0 (the scene is the current one, the source is
// visible or unmuted, the stream or recording runs) or 1. A release never
// changes the state: the program's report does.
//
// GUI thread only.
#pragma once

#include "actions/KTXAction.h"

#include <QObject>

class KTXOBSKeyAction : public QObject, public KTXAction
{
    Q_OBJECT

public:
    enum class Kind
    {
        Scene,
        Source,
        MixerAudio,
        Stream,
        Record,
        Other, // an identifier the class does not serve
    };

    bool advancesStateOnKeyUp() const override { return false; }

    Kind GetKind() const { return mKind; }

    // State 0 when active, else 1: on a shown page through its grid model
    // (stored, saved, sent again), otherwise in the record only.
    void SetActiveState(bool active);

protected:
    // The kind is the identifier's end after prefix ("scene", "source",
    // "mixeraudio", "stream", "record"); any other identifier is Other.
    KTXOBSKeyAction(const KTXPluginAction* definition, KTXProfileActionSettings* record, const char* prefix);

    const Kind mKind;
};
