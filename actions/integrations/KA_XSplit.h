// An XSplit key: scene, source, media source, recording, screenshot, output, microphone, speakers ("xsplit.*").
//
// Until the integration is built the action keeps the settings it is given
// (KTXSettingsKeepingAction), so a save or copy never wipes the key; a
// press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

#include <QObject>

class KA_XSplit : public QObject, public KTXSettingsKeepingAction
{
public:
    KA_XSplit(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    void prepareForDisplay(KTXBridgeMask& mask) override;

    // When the XSplit client exists and is connected, subscribes to the
    // client's changes of what this key shows and asks for its state.
    void SubscribeToXSplitState();
};
