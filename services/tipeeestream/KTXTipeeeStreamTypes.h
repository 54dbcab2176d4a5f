// The two lists the TipeeeStream client reads from the service: the scenes
// that allow remote control and the remotely controllable items of a scene.
// Plain values; the lists travel between the client and its worker thread
// in queued signals (registered by KTXTipeeeStreamNetworking).
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

struct KTXTipeeeStreamSceneInfo
{
    quint32 id = 0;
    QString token; // names the scene in item-list requests
    QString name;
};

struct KTXTipeeeStreamSourceInfo
{
    quint32 id = 0;
    QString name;
    QString type;
    bool triggerable = false; // the item offers the remote action "trigger"
    bool active = false;
};

Q_DECLARE_METATYPE(KTXTipeeeStreamSceneInfo)
Q_DECLARE_METATYPE(KTXTipeeeStreamSourceInfo)
