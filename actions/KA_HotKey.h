// A keyboard shortcut ("system.hotkey") or a pair of shortcuts switched by the key ("system.hotkeyswitch").
//
// Keeps its settings (KTXSettingsKeepingAction); its key behaviour is not
// built yet, so a press shows the alert.
#pragma once

#include "actions/KTXSettingsKeepingAction.h"

#include <QObject>

class KA_HotKey : public QObject, public KTXSettingsKeepingAction
{
public:
    KA_HotKey(const KTXPluginAction* definition, KTXProfileActionSettings* record);
};
