/*
 * Keeps an entry for each audio file in use and a player for each sound, and turns what the
 * players report into signals addressed by player id. PreloadSource makes the entry for a file,
 * Play creates a player that looks this entry up on a later turn of the event loop, and
 * OnPlayerReports receives the player's state, failures and progress. An ending, whether asked for
 * or reported, goes through DismissPlayer, which parks the player in mDying until its deferred
 * delete. The player leaves mActive or mDetached before its end is announced, so listeners find
 * the maps already updated.
 */
#include "actions/soundboard/KTXSoundBoardManager.h"

#include "actions/soundboard/KTXSoundBoardPlayer.h"
#include "actions/soundboard/KTXSoundMediaPlayer.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/orv/OrvFile.h"

#include <QBuffer>
#include <QFile>
#include <QThread>
#include <QTimer>

ORV_DBG_MODULE("KTXSoundBoardManager")

namespace {

constexpr qint64 kTagHeaderSize = 10;

} // namespace

// --- KTXSoundSource ----------------------------------------------------------

KTXSoundBoardManager::KTXSoundSource::KTXSoundSource(const QString& path)
    : mPath(path), mIsMp3(OrvFile_GetExtension(path.toLower().toStdString()) == ".mp3")
{
}

KTXSoundBoardManager::KTXSoundSource::~KTXSoundSource() = default;

bool KTXSoundBoardManager::KTXSoundSource::FileExists() const
{
    return OrvFile_FileExists(mPath.toStdString());
}

qint64 KTXSoundBoardManager::KTXSoundSource::TagSizeOf(const QByteArray& head)
{
    // The size is stored in bytes 6 to 9, so the length test also guards the indexing below.
    if (head.size() < kTagHeaderSize || !head.startsWith("ID3"))
        return 0;
    auto byte = [&head](int index) { return static_cast<qint64>(static_cast<unsigned char>(head[index]) & 0x7F); };
    // Each size byte carries 7 bits, and the stored size leaves out the header, which is added
    // here. Size bytes 0, 0, 2, 1 give 256 + 1 + 10 = 267.
    return (byte(6) << 21) + (byte(7) << 14) + (byte(8) << 7) + byte(9) + kTagHeaderSize;
}

// Null also stands for "play from the file itself", so a caller that must tell a missing file
// apart has to check for it first. Each call makes a separate buffer, so overlapping sounds of one
// file share no read position.
QBuffer* KTXSoundBoardManager::KTXSoundSource::CreateBuffer(QObject* parent)
{
    if (!mIsMp3 || !FileExists())
        return nullptr;
    QFile file(mPath);
    if (!file.open(QIODevice::ReadOnly)) {
        KTXLOG("Cannot open %s: %s", mPath.toUtf8().constData(), file.errorString().toUtf8().constData());
        return nullptr;
    }
    mFileSize = file.size();
    mTagSize = mFileSize > kTagHeaderSize ? TagSizeOf(file.read(kTagHeaderSize)) : 0;
    // A tag as long as the file leaves nothing to buffer, and a longer one cannot be right: 267
    // bytes in a 200-byte file is logged and null returned.
    if (mTagSize == 0 || mTagSize >= mFileSize) {
        if (mTagSize != 0)
            KTXLOG("The tag of %s reaches past its end (%lld of %lld bytes): played from the file",
                   mPath.toUtf8().constData(), static_cast<long long>(mTagSize), static_cast<long long>(mFileSize));
        return nullptr;
    }
    // The file may have changed since its size was taken: read whatever lies
    // after the tag now.
    if (!file.seek(mTagSize))
        return nullptr;
    auto* buffer = new QBuffer(parent);
    buffer->setData(file.readAll());
    return buffer;
}

// --- KTXSoundBoardManager ----------------------------------------------------

KTXSoundBoardManager* KTXSoundBoardManager::GetInstance()
{
    // The manager belongs to the thread of the first caller, and its timer and queued slots run
    // there.
    static KTXSoundBoardManager* instance = new KTXSoundBoardManager();
    return instance;
}

KTXSoundBoardManager::KTXSoundBoardManager() : mThread(new QThread(this))
{
    qRegisterMetaType<KTXSoundProgress>("KTXSoundProgress");
    mThread->setObjectName(QStringLiteral("SoundPlayersThread"));
    mThread->start(QThread::InheritPriority);
}

bool KTXSoundBoardManager::Initialize()
{
    return true;
}

bool KTXSoundBoardManager::Shutdown()
{
    StopEveryPlayer();
    // The event loop has ended: the deferred deletes would never run. The
    // players go before their thread ends, which deletes their outputs on
    // its way out.
    for (const QPointer<KTXSoundBoardPlayer>& player : std::as_const(mDying))
        delete player.data();
    mDying.clear();
    while (!mSources.isEmpty()) {
        KTXSoundSource* source = mSources.take(mSources.firstKey());
        delete source;
    }
    // quit ends the thread's event loop; without it, wait would block for good.
    mThread->quit();
    mThread->wait();
    KTXLOG("Sound board shut down");
    return true;
}

QThread* KTXSoundBoardManager::PlayersThread()
{
    if (!mThread->isRunning())
        mThread->start(QThread::InheritPriority);
    return mThread;
}

void KTXSoundBoardManager::PrepareSoundSystem()
{
    if (mPreparing)
        return;
    // Set before the timer fires, so that more calls in the same turn queue no second preparation.
    mPreparing = true;
    QTimer::singleShot(0, this, [this] { KTXPrepareSoundOutputs(PlayersThread()); });
}

// Existence is checked only when the source is made: a known path returns true even if its file
// has gone since. OnPreheat checks again at play time.
bool KTXSoundBoardManager::PreloadSource(const QString& path)
{
    if (mSources.contains(path))
        return true;
    auto* source = new KTXSoundSource(path);
    if (source->FileExists()) {
        mSources.insert(path, source);
        return true;
    }
    KTXLOG("No sound file %s", path.toUtf8().constData());
    delete source;
    return false;
}

// Makes no source itself: without an earlier PreloadSource of the path, OnPreheat finds none and
// reports a failure. A mode other than toggle and restart is handled as overlap.
bool KTXSoundBoardManager::Play(int mode, const QString& playerId, const QString& path, int volume)
{
    KTXSoundBoardPlayer* running = mActive.value(playerId, nullptr);
    if (running) {
        if (mode == kPlayToggle) {
            EndPlayer(running, kDismissStopped);
            return true;
        }
        if (mode == kPlayRestart) {
            EndPlayer(running, kDismissStopped);
        } else {
            mActive.remove(playerId);
            // Filed under its old id, so that StopPlayer still finds it. The player's own id is
            // cleared, which keeps its progress and its natural end from being taken for those of
            // the new sound.
            mDetached.insert(playerId, running);
            running->SetPlayerId(QString());
        }
    }
    auto* player = new KTXSoundBoardPlayer(path, this);
    player->SetPlayerId(playerId);
    player->SetVolume(volume);
    mActive.insert(playerId, player);
    KTXSafeConnect::Connect(player, &KTXSoundBoardPlayer::PlayerReports, this, &KTXSoundBoardManager::OnPlayerReports);
    // PreheatPlayer is connected as queued, so the medium is set after Play has returned; the
    // reports are connected by then.
    emit player->PreheatPlayer();
    return true;
}

bool KTXSoundBoardManager::IsPlaying(const QString& playerId) const
{
    return mActive.contains(playerId);
}

bool KTXSoundBoardManager::SetVolume(const QString& playerId, int volume)
{
    KTXSoundBoardPlayer* player = mActive.value(playerId, nullptr);
    if (!player)
        return false;
    player->SetVolume(volume);
    return true;
}

// The maps are searched by pointer because a detached player no longer knows its id. Removal comes
// before the dismissal, which may emit PlayerDismissed: a listener asking IsPlaying then gets the
// new answer.
void KTXSoundBoardManager::EndPlayer(KTXSoundBoardPlayer* player, int dismissType)
{
    for (auto it = mActive.begin(); it != mActive.end(); ++it)
        if (it.value() == player) {
            mActive.erase(it);
            break;
        }
    for (auto it = mDetached.begin(); it != mDetached.end(); ++it)
        if (it.value() == player) {
            mDetached.erase(it);
            break;
        }
    DismissPlayer(player, dismissType);
}

void KTXSoundBoardManager::DismissPlayer(KTXSoundBoardPlayer* player, int dismissType)
{
    // Must come first: a report raised by the stop inside Dismiss would otherwise enter
    // OnPlayerReports and dismiss the player twice.
    player->disconnect(this);
    player->Dismiss(dismissType);
    // Deferred because this may run inside a signal of this very player, which must outlive the
    // emit.
    player->deleteLater();
    mDying.append(QPointer<KTXSoundBoardPlayer>(player));
    // Forget players that are gone already.
    mDying.removeAll(QPointer<KTXSoundBoardPlayer>());
}

void KTXSoundBoardManager::StopPlayer(const QString& playerId)
{
    if (KTXSoundBoardPlayer* player = mActive.value(playerId, nullptr))
        EndPlayer(player, kDismissStopped);
    // One id can have several detached sounds; each pass removes one, so the loop ends when none
    // is left.
    while (KTXSoundBoardPlayer* player = mDetached.value(playerId, nullptr))
        EndPlayer(player, kDismissStopped);
}

void KTXSoundBoardManager::StopPlayersOfSource(const QString& path)
{
    // Searched afresh after each stop, since EndPlayer changes the map and would invalidate an
    // iterator held across the call.
    auto findIn = [&path](const auto& players) -> KTXSoundBoardPlayer* {
        for (KTXSoundBoardPlayer* player : players)
            if (player->GetFilePath() == path)
                return player;
        return nullptr;
    };
    while (KTXSoundBoardPlayer* player = findIn(mActive))
        EndPlayer(player, kDismissStopped);
    while (KTXSoundBoardPlayer* player = findIn(mDetached))
        EndPlayer(player, kDismissStopped);
}

void KTXSoundBoardManager::StopEveryPlayer()
{
    while (!mActive.isEmpty())
        EndPlayer(mActive.first(), kDismissStopped);
    while (!mDetached.isEmpty())
        EndPlayer(mDetached.first(), kDismissStopped);
}

void KTXSoundBoardManager::StopAllPlayers()
{
    // Every player has the source of its file (made by the key press), so
    // stopping the players of every source is stopping them all; a player
    // whose source was released is stopped too.
    StopEveryPlayer();
}

KTXSoundBoardManager::KTXSoundSource* KTXSoundBoardManager::GetSource(const QString& path) const
{
    return mSources.value(path, nullptr);
}

bool KTXSoundBoardManager::ReleaseSource(const QString& path)
{
    if (!mSources.contains(path))
        return false;
    // Stopped players whose OnPreheat is still queued return on their dismissed flag and no longer
    // ask for the source.
    StopPlayersOfSource(path);
    delete mSources.take(path);
    return true;
}

void KTXSoundBoardManager::OnPlayerReports(int cmd, QString player, QVariant parm)
{
    // Set only during a signal's delivery; a direct call of this slot has no sender and is
    // ignored.
    auto* sender = qobject_cast<KTXSoundBoardPlayer*>(QObject::sender());
    if (!sender)
        return;
    if ((cmd == KTXSoundBoardPlayer::kReportState && parm.toInt() == KTXSoundState::kStopped) ||
        cmd == KTXSoundBoardPlayer::kReportFailure) {
        const int value = parm.toInt();
        // The value tells failure from a normal end: the 1 sent for a missing file gives
        // kDismissFailed.
        const int dismissType = value != 0 ? kDismissFailed : kDismissEnded;
        if (player.isEmpty()) {
            // A detached player (or one that had no id to begin with).
            EndPlayer(sender, dismissType);
        } else {
            // The id may already belong to a newer sound, whose entry must stay.
            if (mActive.value(player, nullptr) == sender)
                mActive.remove(player);
            DismissPlayer(sender, dismissType);
            // Dismiss announces only kDismissStopped, so the other types are announced here. The
            // id is this slot's own copy and survives the player clearing its own.
            emit PlayerDismissed(player, dismissType);
        }
        return;
    }
    if (cmd == KTXSoundBoardPlayer::kReportProgress && !player.isEmpty())
        emit PlayerHeartbeat(player, parm);
}
