/*
 * Plays one file through a media player and passes on what that reports, tagged with the player
 * id. The manager emits PreheatPlayer, OnPreheat hands over the medium on a later turn, and
 * playback starts once the medium is reported as loaded. State, errors and progress then leave
 * through PlayerReports, until the manager calls Dismiss.
 */
#include "actions/soundboard/KTXSoundBoardPlayer.h"

#include "actions/soundboard/KTXSoundBoardManager.h"
#include "actions/soundboard/KTXSoundBoardTesting.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"

#include <QBuffer>
#include <QFileInfo>

ORV_DBG_MODULE("KTXSoundBoardPlayer")

namespace {

KTXSoundMediaPlayerFactory& mediaPlayerFactory()
{
    static KTXSoundMediaPlayerFactory* factory = new KTXSoundMediaPlayerFactory();
    return *factory;
}

// Counts from constructor to destructor, so dismissed players awaiting their deferred delete are
// included.
int gLivePlayers = 0;

} // namespace

// Affects only players built afterwards; an empty factory brings back the Qt media player.
void KTXSoundBoard_SetMediaPlayerFactoryForTesting(KTXSoundMediaPlayerFactory factory)
{
    mediaPlayerFactory() = std::move(factory);
}

int KTXSoundBoardPlayer_LiveCountForTesting()
{
    return gLivePlayers;
}

KTXSoundBoardPlayer::KTXSoundBoardPlayer(const QString& path, KTXSoundBoardManager* manager)
    : mPath(path), mManager(manager)
{
    ++gLivePlayers;
    const KTXSoundMediaPlayerFactory& factory = mediaPlayerFactory();
    mMedia = factory ? factory(this) : new KTXQtSoundMediaPlayer(this, manager->PlayersThread());
    // Queued, so that the creator can finish its set-up and a stop in the same turn can still
    // prevent the sound.
    KTXSafeConnect::Connect(this, &KTXSoundBoardPlayer::PreheatPlayer, this, &KTXSoundBoardPlayer::OnPreheat,
                            Qt::QueuedConnection);
    KTXSafeConnect::Connect(mMedia, &KTXSoundMediaPlayer::error, this, &KTXSoundBoardPlayer::OnPlayerError);
    KTXSafeConnect::Connect(mMedia, &KTXSoundMediaPlayer::mediaStatusChanged, this,
                            &KTXSoundBoardPlayer::OnPlayerMediaStatusChanged);
    KTXSafeConnect::Connect(mMedia, &KTXSoundMediaPlayer::stateChanged, this,
                            &KTXSoundBoardPlayer::OnPlayerStateChanged);
    KTXSafeConnect::Connect(mMedia, &KTXSoundMediaPlayer::positionChanged, this,
                            &KTXSoundBoardPlayer::OnPlayerPositionChanged);
    KTXSafeConnect::Connect(mMedia, &KTXSoundMediaPlayer::durationChanged, this,
                            &KTXSoundBoardPlayer::OnPlayerDurationChanged);
}

KTXSoundBoardPlayer::~KTXSoundBoardPlayer()
{
    // The media player goes first, while this object is still whole: its
    // last reports must not reach a half-destroyed player.
    if (mMedia) {
        mMedia->disconnect(this);
        delete mMedia;
        mMedia = nullptr;
    }
    --gLivePlayers;
}

void KTXSoundBoardPlayer::SetVolume(int volume)
{
    if (mMedia)
        mMedia->setVolume(volume);
}

// Needs a media player to be there, and must not be called from one of its signals, as it deletes
// the sender at once.
void KTXSoundBoardPlayer::DropMediaPlayer()
{
    mMedia->disconnect(this);
    delete mMedia;
    mMedia = nullptr;
}

void KTXSoundBoardPlayer::OnPreheat()
{
    // A player stopped before its medium was set stays silent.
    if (mDismissed || !mMedia)
        return;
    // Looked up now rather than kept from construction, since the source may have been released in
    // between.
    KTXSoundBoardManager::KTXSoundSource* source = mManager->GetSource(mPath);
    // CreateBuffer returns null both for a missing file and for one to be played directly, so the
    // missing file is sorted out here.
    if (source && source->FileExists()) {
        QBuffer* buffer = source->CreateBuffer(this);
        if (buffer) {
            buffer->open(QIODevice::ReadOnly);
            buffer->seek(0);
        }
        mMedia->setMedia(QUrl::fromLocalFile(mPath), buffer);
        return;
    }
    KTXLOG("No sound file %s", mPath.toUtf8().constData());
    // Dropped before the report, so the Dismiss that the manager answers with finds nothing to
    // stop.
    DropMediaPlayer();
    emit PlayerReports(kReportFailure, mPlayerId, QVariant(1));
}

void KTXSoundBoardPlayer::OnPlayerMediaStatusChanged(int status)
{
    if (status == KTXSoundStatus::kLoaded) {
        mMedia->play();
    } else if (status == KTXSoundStatus::kInvalid) {
        KTXLOG("Cannot play %s: invalid media", mPath.toUtf8().constData());
        emit PlayerReports(kReportFailure, mPlayerId, QVariant(1));
    }
}

void KTXSoundBoardPlayer::OnPlayerError(int code)
{
    KTXLOG("Player error %d on %s", code, mPath.toUtf8().constData());
    // The manager reads a non-zero code as a failure.
    emit PlayerReports(kReportFailure, mPlayerId, QVariant(code));
}

void KTXSoundBoardPlayer::OnPlayerStateChanged(int state)
{
    emit PlayerReports(kReportState, mPlayerId, QVariant(state));
}

void KTXSoundBoardPlayer::OnPlayerPositionChanged(qint64 position)
{
    mLastPosition = position;
    // Each report carries both values, whichever changed: position 500 after duration 3000 sends
    // (500, 3000).
    emit PlayerReports(kReportProgress, mPlayerId, QVariant::fromValue(KTXSoundProgress(mLastPosition, mLastDuration)));
}

void KTXSoundBoardPlayer::OnPlayerDurationChanged(qint64 duration)
{
    mLastDuration = duration;
    emit PlayerReports(kReportProgress, mPlayerId, QVariant::fromValue(KTXSoundProgress(mLastPosition, mLastDuration)));
}

void KTXSoundBoardPlayer::Dismiss(int dismissType)
{
    // Set even without a media player; an OnPreheat still in the queue then does nothing.
    mDismissed = true;
    if (!mMedia)
        return;
    // Other types are announced by OnPlayerReports, so announcing them here too would signal one
    // ending twice. The id is sent before it is cleared below.
    if (dismissType == KTXSoundBoardManager::kDismissStopped)
        emit mManager->PlayerDismissed(mPlayerId, dismissType);
    mPlayerId.clear();
    // Stopped with the id already cleared, so reports raised from here on name no key.
    mMedia->stop();
    mMedia->setMedia(QUrl(), nullptr);
}
