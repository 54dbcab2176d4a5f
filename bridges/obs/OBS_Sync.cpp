/*
 * Keeps what is known of OBS's state and passes changes on as signals. Requests go out through the
 * IPC_Thread channel, and the answers come back as queued calls of the slots below. onNotify
 * interprets the plugin's notification words and is the one place that changes the terminated,
 * recording and streaming flags. Those flags have no lock, so they rely on the slots running on
 * the application's thread.
 */
#include "bridges/obs/OBS_Sync.h"

#include "bridges/obs/IPC_Thread.h"
#include "foundation/DebugLog.h"

#include <QCoreApplication>
#include <QDataStream>

ORV_DBG_MODULE("OBSSync")

namespace {

// The arguments of "syncSourceState": mixer flag, collection, scene, source
// name, source id, visible.
constexpr int kSyncSourceStateArguments = 6;

} // namespace

OBS_Sync* OBS_Sync::GetInstance()
{
    // The language runs this initializer once even when several threads arrive together; the
    // others wait until the object is made and moved.
    static OBS_Sync* instance = [] {
        OBS_Sync* made = new OBS_Sync();
        // The channel's thread may be the first to ask: the relay belongs
        // to the application's thread all the same.
        if (QCoreApplication* app = QCoreApplication::instance())
            if (made->thread() != app->thread())
                made->moveToThread(app->thread());
        return made;
    }();
    return instance;
}

void OBS_Sync::reqCurrentCollectionAndSceneName(bool inForeceRequest)
{
    // A forced call does both: it emits OBS_Terminated and still sends the request. An answer to
    // it does not clear mTerminated; the next notification does.
    if (mTerminated) {
        emit OBS_Terminated();
        if (!inForeceRequest)
            return;
    }
    if (IPC_Thread* channel = IPC_Thread::GetInstance())
        channel->sendRequest(IPC_Thread::kCmdCurrentScene, QByteArray());
}

void OBS_Sync::reqCurrentCollectionAndSceneName()
{
    reqCurrentCollectionAndSceneName(false);
}

void OBS_Sync::reqSourceState(bool isMixerSrc, QString scName, QString sceneName, QString sourceName,
                              QString sourceIdStr)
{
    if (mTerminated) {
        emit OBS_Terminated();
        return;
    }
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_9);
    // Same fields, order and stream version as in IPC_Thread::toggleOBSSource; the plugin's answer
    // arrives at onSourceStateChagned.
    stream << isMixerSrc << scName << sceneName << sourceName << sourceIdStr;
    if (IPC_Thread* channel = IPC_Thread::GetInstance())
        channel->sendRequest(IPC_Thread::kCmdSourceState, payload);
}

void OBS_Sync::reportRecordingAndStreamingState(bool running)
{
    // The caller's word decides here, not mTerminated, and no flag is changed.
    if (running) {
        emit recordingStateChanged(mRecording);
        emit streamingStateChanged(mStreaming);
    } else {
        emit OBS_Terminated();
    }
}

void OBS_Sync::onNotify(QStringList list)
{
    // Any notification clears the flag, even an empty or unknown one; "obs_terminated" sets it
    // again below before its signal goes out.
    mTerminated = false;
    if (list.isEmpty()) {
        KTXLOG("Err: msgList isEmpty!!!");
        return;
    }
    const QString word = list.takeFirst();
    if (word == QLatin1String("update")) {
        // The answer to this request refreshes mCurrentSceneCollection through
        // onSceneCollectionChagned.
        if (IPC_Thread* channel = IPC_Thread::GetInstance())
            channel->reqSCList();
    } else if (word == QLatin1String("syncSourceState")) {
        // The word is already taken off, so "syncSourceState", "0", "Col", "Sc", "Cam", "id", "1"
        // leaves 6 entries and list[5] is the visible value 1. Further entries are ignored.
        if (list.size() < kSyncSourceStateArguments) {
            KTXLOG("Err: syncSourceState with %d of its 6 arguments, ignored", int(list.size()));
            return;
        }
        onSourceStateChagned(list[0].toInt() != 0, list[1], list[2], list[3], list[4], list[5].toInt());
    } else if (word == QLatin1String("obs_terminated")) {
        mTerminated = true;
        // Cleared without their own signals, so receivers have to take OBS_Terminated as the end
        // of recording and streaming too.
        mRecording = false;
        mStreaming = false;
        emit OBS_Terminated();
    } else if (word == QLatin1String("obs_started")) {
        mTerminated = false;
        emit OBS_Started();
    } else if (word == QLatin1String("streaming_started")) {
        // Set before the signal, so that a receiver calling isStreaming() from its slot sees the
        // new value; the branches below keep the same order.
        mStreaming = true;
        emit streamingStateChanged(true);
    } else if (word == QLatin1String("streaming_stopped")) {
        mStreaming = false;
        emit streamingStateChanged(false);
    } else if (word == QLatin1String("recording_started")) {
        mRecording = true;
        emit recordingStateChanged(true);
    } else if (word == QLatin1String("recording_stopped")) {
        mRecording = false;
        emit recordingStateChanged(false);
    } else {
        KTXLOG("Err: got unknown notify from obs: %s", word.toUtf8().constData());
    }
}

void OBS_Sync::onSceneChagned(QString scName, QString sceneName)
{
    // The scene is not stored: a receiver that connects later has to request it.
    emit sceneChagned(scName, sceneName);
}

void OBS_Sync::onSourceStateChagned(bool isMixerSrc, QString scName, QString sceneName, QString sourceName,
                                    QString sourceIdStr, int visible)
{
    emit sourceStateChagned(isMixerSrc, scName, sceneName, sourceName, sourceIdStr, visible);
}

void OBS_Sync::onSceneCollectionChagned(QString sceneCollectionName)
{
    // No signal goes out here; the channel's onOBS_SCListUpdate, emitted after this call was
    // queued, tells receivers.
    mCurrentSceneCollection = sceneCollectionName;
}
