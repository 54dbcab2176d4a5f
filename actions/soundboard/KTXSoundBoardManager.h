// The sound board: plays audio files for the sound keys, at most one sound
// per player id (a key of a shown page) plus the detached sounds that keep
// playing after their key started another one (overlap mode), and reports
// the end and the progress of each sound by signals that every sound key
// receives and filters by its player id.
//
// One instance, made on the first GetInstance and never deleted; main calls
// Initialize at start and Shutdown at exit (after the device manager
// stopped). It keeps one source per audio file that was played, and owns
// its players until their sound is over. The manager, the players and their
// media players live on the GUI thread; what the media players ask of the
// sound system (its first load, decoding, the audio device) runs on the
// thread "SoundPlayersThread", from the manager's creation until Shutdown,
// so that a key press never waits on it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class KTXSoundBoardPlayer;
class QBuffer;
class QThread;

class KTXSoundBoardManager : public QObject
{
    Q_OBJECT

public:
    // One audio file. An ".mp3" file (the name compared in lower case) that
    // begins with an ID3v2 tag is played from a buffer holding the data after
    // the tag; any other file is played by the media player from the file.
    // The file is read anew at every play and never kept open or mapped, so
    // that a file rewritten in place (even shorter) is read as it is now.
    class KTXSoundSource : public QObject
    {
    public:
        explicit KTXSoundSource(const QString& path);
        ~KTXSoundSource() override;

        // A new buffer (child of parent) with the audio data after the tag
        // as the file holds them now; null when the file is missing, is no
        // ".mp3", has no tag, or its tag reaches its end.
        QBuffer* CreateBuffer(QObject* parent);
        bool FileExists() const;
        const QString& GetPath() const { return mPath; }
        // As read by the last CreateBuffer: the tag's size with its 10-byte
        // header (0 without tag) and the file's size (-1 before).
        qint64 GetTagSize() const { return mTagSize; }
        qint64 GetFileSize() const { return mFileSize; }

        // The size of an ID3v2 tag from the file's first bytes, header
        // included; 0 when they are fewer than 10 or do not begin with "ID3".
        static qint64 TagSizeOf(const QByteArray& head);

    private:
        const QString mPath;
        const bool mIsMp3;
        qint64 mTagSize = 0;
        qint64 mFileSize = -1;
    };

    // Play modes.
    enum : int
    {
        kPlayToggle = 0,
        kPlayRestart = 1,
        kPlayOverlap = 2,
    };
    // Dismiss types of PlayerDismissed.
    enum : int
    {
        kDismissEnded = 0,
        kDismissStopped = 1,
        kDismissFailed = 2,
    };

    static KTXSoundBoardManager* GetInstance();

    // Does nothing; true.
    bool Initialize();
    // Stops and deletes every player (also those waiting for a deferred
    // delete that no event loop will run any more), releases every source
    // and ends the players' thread once it has deleted their outputs; true.
    bool Shutdown();

    // True when the file has a source or one was made for the existing file.
    bool PreloadSource(const QString& path);
    // Starts the file for the player id in the mode: toggle stops a sound of
    // the id and starts nothing; restart stops it and starts anew; overlap
    // lets it play on, detached. Failures are reported later (dismiss type
    // 2). Always true.
    bool Play(int mode, const QString& playerId, const QString& path, int volume);
    // Whether the id has a sound (not a detached one).
    bool IsPlaying(const QString& playerId) const;
    // Sets the volume of the id's sound; false when none plays.
    bool SetVolume(const QString& playerId, int volume);
    // Stops the id's sound and its detached sounds.
    void StopPlayer(const QString& playerId);
    // Stops every sound of the file.
    void StopPlayersOfSource(const QString& path);
    // Stops every sound.
    void StopAllPlayers();
    KTXSoundSource* GetSource(const QString& path) const;
    // Stops the file's sounds and deletes its source; false when it has none.
    bool ReleaseSource(const QString& path);
    // Disconnects the player, dismisses it and deletes it later.
    void DismissPlayer(KTXSoundBoardPlayer* player, int dismissType);

    // The thread of the media players' outputs; started again when it was
    // ended by Shutdown.
    QThread* PlayersThread();
    // A sound key is shown: on a later turn of the event loop (not inside a
    // press) the sound module is loaded and the sound system started on the
    // players' thread, once, so that a press of the key waits for neither.
    void PrepareSoundSystem();

    // Players in existence, for checks.
    int ActivePlayerCount() const { return mActive.size(); }
    int DetachedPlayerCount() const { return mDetached.size(); }

signals:
    void PlayerDismissed(QString playerId, int dismissType);
    void PlayerHeartbeat(QString playerId, QVariant progress);

public slots:
    void OnPlayerReports(int cmd, QString player, QVariant parm);

private:
    friend class KTXSoundBoardPlayer;
    KTXSoundBoardManager();

    // Takes the player out of the maps (when there), disconnects it,
    // dismisses it with the type and deletes it later.
    void EndPlayer(KTXSoundBoardPlayer* player, int dismissType);
    void StopEveryPlayer();

    QThread* mThread;                                   // "SoundPlayersThread"
    QMap<QString, KTXSoundSource*> mSources;            // owned
    QMap<QString, KTXSoundBoardPlayer*> mActive;        // owned
    QMultiMap<QString, KTXSoundBoardPlayer*> mDetached; // owned
    QList<QPointer<KTXSoundBoardPlayer>> mDying;        // deleted later
    bool mPreparing = false;
};
