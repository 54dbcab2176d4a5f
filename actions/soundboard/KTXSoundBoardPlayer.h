// One sound that plays: a media player for one audio file, with the id of
// the key that started it. Reports its life to the sound-board manager
// through PlayerReports (command, player id, value):
//   0 state changed (a KTXSoundState),
//   1 failure (a KTXSoundError, or 1 for media that cannot
//     be loaded or a file without source),
//   2 progress (a KTXSoundProgress: position, then duration in ms).
//
// Made and owned by KTXSoundBoardManager, which deletes it later once its
// sound is over. The medium is set by a queued call (PreheatPlayer), so a
// player always comes back to its maker before anything is loaded. GUI
// thread only.
#pragma once

#include "actions/soundboard/KTXSoundMediaPlayer.h"

#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>

class KTXSoundBoardManager;

// Position and duration in milliseconds, carried in a QVariant.
using KTXSoundProgress = QPair<qint64, qint64>;

class KTXSoundBoardPlayer : public QObject
{
    Q_OBJECT

public:
    // Report commands of PlayerReports.
    enum : int
    {
        kReportState = 0,
        kReportFailure = 1,
        kReportProgress = 2,
    };

    KTXSoundBoardPlayer(const QString& path, KTXSoundBoardManager* manager);
    ~KTXSoundBoardPlayer() override;

    // Empty once detached (overlap mode) or dismissed.
    const QString& GetPlayerId() const { return mPlayerId; }
    void SetPlayerId(const QString& playerId) { mPlayerId = playerId; }
    const QString& GetFilePath() const { return mPath; }
    qint64 GetLastPosition() const { return mLastPosition; }
    qint64 GetLastDuration() const { return mLastDuration; }

    // Percent; passed on to the media player when there is one.
    void SetVolume(int volume);
    // Ends the sound: for type 1 (stopped on request) the manager reports
    // PlayerDismissed with the current id first; then the id is cleared,
    // playback stops and the medium is dropped. Nothing without media
    // player.
    void Dismiss(int dismissType);

signals:
    void PreheatPlayer();
    void PlayerReports(int cmd, QString player, QVariant parm);

private slots:
    void OnPreheat();
    void OnPlayerError(int code);
    void OnPlayerMediaStatusChanged(int status);
    void OnPlayerStateChanged(int state);
    void OnPlayerPositionChanged(qint64 position);
    void OnPlayerDurationChanged(qint64 duration);

private:
    void DropMediaPlayer();

    QString mPlayerId;
    const QString mPath;
    KTXSoundMediaPlayer* mMedia = nullptr; // child; null after a failed preparation
    qint64 mLastPosition = -1;
    qint64 mLastDuration = -1;
    KTXSoundBoardManager* const mManager;
    bool mDismissed = false;
};
