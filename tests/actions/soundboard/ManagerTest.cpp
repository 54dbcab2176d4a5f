// The sound board's sources, manager and players, with media players the
// tests drive: the three play modes, the reports of a sound's end, failure
// and progress, stopping, and a shutdown that leaves no player behind.
#include "SoundTestSupport.h"

#include "actions/soundboard/KTXSoundBoardManager.h"
#include "actions/soundboard/KTXSoundBoardPlayer.h"
#include "actions/soundboard/KTXSoundBoardTesting.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

using namespace soundtest;

namespace {

using Source = KTXSoundBoardManager::KTXSoundSource;

// Runs the queued preparations, then the deferred deletes.
void settle()
{
    QCoreApplication::processEvents();
    // processEvents() called outside a running event loop leaves deferred deletes in the queue, so
    // they are sent by hand. They go second to include those that the preparations themselves ask
    // for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One file of the table: the bytes written under its name, whether CreateBuffer() has to hand out
// a buffer for it, and the tag size expected.
struct SourceCase
{
    const char* name;
    QByteArray bytes;
    bool buffered;
    // Counts the ten-byte header too, and is the number of bytes the buffer leaves out. It is what
    // the header announces, even past the end of the file: 5000 for the 300 bytes of beyond.mp3.
    qint64 tagSize;
};

TEST(SoundSource, TaggedMp3IsPlayedFromTheDataAfterItsTagEverythingElseFromTheFile)
{
    // The size bytes carry seven bits each: 2 * 128 + 1 = 257, and the ten-byte header makes it
    // 267.
    EXPECT_EQ(Source::TagSizeOf(QByteArray("ID3\x03\x00\x00\x00\x00\x02\x01", 10)), 267);
    // The top bit of each size byte is ignored, so four 0xff bytes give 28 set bits, the largest
    // size there is; with the header it still fits a 32-bit int.
    EXPECT_EQ(Source::TagSizeOf(QByteArray("ID3\x03\x00\x00\xff\xff\xff\xff", 10)), (1 << 28) - 1 + 10);
    // One byte short of a whole header, so there is no tag to measure.
    EXPECT_EQ(Source::TagSizeOf(QByteArray("ID3\x03\x00\x00\x00\x00\x02", 9)), 0);
    // Long enough for a header, but without the ID3 mark at its start.
    EXPECT_EQ(Source::TagSizeOf(QByteArray("RIFF\x03\x00\x00\x00\x00\x02", 10)), 0);

    QTemporaryDir dir;
    const QByteArray wav = wavData(50);
    // A buffer is expected only for an .mp3 name, in capitals or not, with a tag that leaves at
    // least one byte after it. A tag of 300 in a file of 300 bytes leaves none, and a bare
    // ten-byte header counts as no tag at all.
    const SourceCase cases[] = {
        {"tagged.mp3", id3Tag(267) + wav, true, 267},
        {"CAPITALS.MP3", id3Tag(267) + wav, true, 267},
        {"plain.mp3", wav, false, 0},
        {"tagged.wav", id3Tag(267) + wav, false, 0},
        {"beyond.mp3", id3Tag(5000).left(300), false, 5000},
        {"exact.mp3", id3Tag(300), false, 300},
        {"empty.mp3", QByteArray(), false, 0},
        {"tiny.mp3", QByteArray("ID3"), false, 0},
        {"header-only.mp3", id3Tag(10), false, 0},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        writeBytes(path, c.bytes);
        Source source(path);
        EXPECT_TRUE(source.FileExists());
        QObject parent;
        // The buffer has two owners, its parent and this pointer. Declared after the parent, the
        // pointer goes first and its delete takes the buffer off the parent; the other way round
        // the buffer would be deleted twice.
        std::unique_ptr<QBuffer> buffer(source.CreateBuffer(&parent));
        EXPECT_EQ(buffer != nullptr, c.buffered);
        if (buffer) {
            EXPECT_EQ(buffer->parent(), &parent);
            EXPECT_EQ(buffer->data(), c.bytes.mid(static_cast<int>(c.tagSize)));
        }
        // tagged.wav does begin with a tag, so the 0 in its row is no statement about GetTagSize()
        // and is not compared.
        if (QString::fromLatin1(c.name).toLower().endsWith(".mp3")) {
            EXPECT_EQ(source.GetTagSize(), c.tagSize);
            EXPECT_EQ(source.GetFileSize(), c.bytes.size());
        }
    }
    Source missing(dir.filePath("missing.mp3"));
    EXPECT_FALSE(missing.FileExists());
    QObject parent;
    EXPECT_EQ(missing.CreateBuffer(&parent), nullptr);
}

// One Source lives through three versions of its file, so sizes remembered from an earlier
// CreateBuffer() would show here as wrong data or a wrong file size.
TEST(SoundSource, AFileRewrittenShorterInPlaceIsReadAsItIsNow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("jingle.mp3");
    const QByteArray first = id3Tag(100) + wavData(2000);
    writeBytes(path, first);
    Source source(path);
    QObject parent;
    QBuffer* buffer = source.CreateBuffer(&parent);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->size(), first.size() - 100);

    // Another program copies a shorter file over it (truncated first).
    const QByteArray second = id3Tag(100) + wavData(20);
    writeBytes(path, second);
    buffer = source.CreateBuffer(&parent);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->data(), second.mid(100));

    // Cut inside its tag: played from the file, nothing read past its end.
    writeBytes(path, second.left(50));
    // The header survives the cut and still announces 100 bytes, of which the file has 50.
    EXPECT_EQ(source.CreateBuffer(&parent), nullptr);
    EXPECT_EQ(source.GetFileSize(), 50);
}

// The manager is one object for the whole process, so what a test leaves in it would reach the
// next one. Each test therefore starts with two preloaded sources and has to end without a live
// player.
class SoundBoardManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = KTXSoundBoardManager::GetInstance();
        file = dir.filePath("a.mp3");
        other = dir.filePath("b.wav");
        // The two files take the two ways to a media player: the tagged MP3 is handed over as a
        // buffer without its 64 tag bytes, the WAV file by its URL alone.
        writeBytes(file, id3Tag(64) + wavData(100));
        writeBytes(other, wavData(100));
        ASSERT_TRUE(manager->PreloadSource(file));
        ASSERT_TRUE(manager->PreloadSource(other));
    }
    void TearDown() override
    {
        manager->StopAllPlayers();
        // Stopped players count as live until their deferred delete has run, so this has to come
        // between the stop and the count.
        settle();
        EXPECT_EQ(KTXSoundBoardPlayer_LiveCountForTesting(), 0);
        // The results are not checked: a test may have released a source already or shut the
        // manager down, and releasing an unknown source returns false.
        manager->ReleaseSource(file);
        manager->ReleaseSource(other);
    }

    // The driven media player of the newest player.
    static DrivenMediaPlayer* newest() { return drivenPlayers().empty() ? nullptr : drivenPlayers().back(); }

    UseDrivenPlayers driven;
    QTemporaryDir dir;
    QString file;
    QString other;
    KTXSoundBoardManager* manager = nullptr;
};

TEST_F(SoundBoardManagerTest, ToggleStartsTheFileAfterPlayReturnsAndASecondPlayStopsIt)
{
    QSignalSpy dismissed(manager, &KTXSoundBoardManager::PlayerDismissed);
    EXPECT_TRUE(manager->Play(KTXSoundBoardManager::kPlayToggle, "p", file, 40));
    EXPECT_TRUE(manager->IsPlaying("p"));
    DrivenMediaPlayer* media = newest();
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->mediaSets, 0); // prepared by a queued call
    EXPECT_EQ(media->volume, 40);
    settle();
    EXPECT_EQ(media->mediaSets, 1);
    EXPECT_EQ(media->url, QUrl::fromLocalFile(file));
    EXPECT_TRUE(media->streamed);
    // The URL still names the whole file, but the data handed over with it starts after the tag.
    EXPECT_EQ(media->streamData, wavData(100));
    EXPECT_EQ(media->plays, 0);
    // Loading alone must not start the sound; play() waits for the report that the medium is
    // loaded.
    media->reportStatus(KTXSoundStatus::kLoading);
    EXPECT_EQ(media->plays, 0);
    media->reportStatus(KTXSoundStatus::kLoaded);
    EXPECT_EQ(media->plays, 1);

    // Play() returns true for the press that stops the sound too, so its result does not tell
    // whether something plays now.
    EXPECT_TRUE(manager->Play(KTXSoundBoardManager::kPlayToggle, "p", file, 40));
    EXPECT_FALSE(manager->IsPlaying("p"));
    ASSERT_EQ(dismissed.count(), 1);
    EXPECT_EQ(dismissed[0][0].toString(), "p");
    EXPECT_EQ(dismissed[0][1].toInt(), KTXSoundBoardManager::kDismissStopped);
    // The stopped media player can still be looked at because its delete is deferred. After the
    // settle() below, the pointer must not be used any more.
    EXPECT_EQ(media->stops, 1);
    EXPECT_TRUE(media->url.isEmpty());
    settle();
    EXPECT_EQ(KTXSoundBoardPlayer_LiveCountForTesting(), 0);

    // A file of another kind is left to the media player to read.
    manager->Play(KTXSoundBoardManager::kPlayToggle, "p", other, 50);
    settle();
    EXPECT_EQ(newest()->url, QUrl::fromLocalFile(other));
    EXPECT_FALSE(newest()->streamed);
}

TEST_F(SoundBoardManagerTest, RestartReplacesTheSoundAndOverlapLetsItPlayOnDetached)
{
    QSignalSpy dismissed(manager, &KTXSoundBoardManager::PlayerDismissed);
    QSignalSpy heartbeats(manager, &KTXSoundBoardManager::PlayerHeartbeat);
    manager->Play(KTXSoundBoardManager::kPlayRestart, "r", file, 50);
    settle();
    DrivenMediaPlayer* first = newest();
    manager->Play(KTXSoundBoardManager::kPlayRestart, "r", file, 50);
    EXPECT_TRUE(manager->IsPlaying("r"));
    // The replaced sound is reported as stopped within Play() itself, before any event is
    // processed, while the key already counts as playing its new sound.
    ASSERT_EQ(dismissed.count(), 1);
    EXPECT_EQ(dismissed[0][1].toInt(), KTXSoundBoardManager::kDismissStopped);
    EXPECT_EQ(first->stops, 1);
    settle();
    EXPECT_EQ(KTXSoundBoardPlayer_LiveCountForTesting(), 1);
    EXPECT_EQ(manager->ActivePlayerCount(), 1);

    dismissed.clear();
    manager->Play(KTXSoundBoardManager::kPlayOverlap, "o", file, 50);
    settle();
    DrivenMediaPlayer* detached = newest();
    // Each further press detaches the sound that was playing: three presses leave two detached
    // sounds and one of the key's own. With "r" still playing, that makes two active players.
    manager->Play(KTXSoundBoardManager::kPlayOverlap, "o", file, 50);
    manager->Play(KTXSoundBoardManager::kPlayOverlap, "o", other, 50);
    settle();
    DrivenMediaPlayer* active = newest();
    EXPECT_EQ(manager->DetachedPlayerCount(), 2);
    EXPECT_EQ(manager->ActivePlayerCount(), 2);
    EXPECT_EQ(dismissed.count(), 0);
    EXPECT_EQ(detached->stops, 0);

    // Only the key's own sound reports its progress.
    detached->reportProgress(100, 1000);
    EXPECT_EQ(heartbeats.count(), 0);
    active->reportProgress(250, 1000);
    // One reportProgress() brings two heartbeats; the later one carries the new position and the
    // new length together.
    ASSERT_EQ(heartbeats.count(), 2);
    EXPECT_EQ(heartbeats[1][0].toString(), "o");
    EXPECT_EQ(heartbeats[1][1].value<KTXSoundProgress>(), KTXSoundProgress(250, 1000));

    // A detached sound ends silently.
    detached->reportState(KTXSoundState::kStopped);
    EXPECT_EQ(dismissed.count(), 0);
    EXPECT_EQ(manager->DetachedPlayerCount(), 1);

    // Stopping the key stops its own sound and what it left playing.
    manager->StopPlayer("o");
    EXPECT_FALSE(manager->IsPlaying("o"));
    EXPECT_EQ(manager->DetachedPlayerCount(), 0);
    // One report for the key's own sound and one for the detached sound still playing; the other
    // detached one had already ended. A detached sound that is stopped is reported, but with an
    // empty id, unlike one that ends by itself.
    ASSERT_EQ(dismissed.count(), 2);
    EXPECT_EQ(dismissed[0][0].toString(), "o");
    EXPECT_EQ(dismissed[1][0].toString(), "");
    EXPECT_TRUE(manager->IsPlaying("r"));
}

TEST_F(SoundBoardManagerTest, TheEndOrFailureOfASoundIsReportedOnceWithItsDismissType)
{
    struct Case
    {
        const char* what;
        std::function<void(DrivenMediaPlayer*)> report;
        // Plain numbers, so a change to the values of the manager's dismiss types fails here: 0
        // for a sound that ended, 2 for one that failed.
        int dismissType;
    };
    // An error report without a code counts as a normal end; a real error code and an invalid
    // medium count as failures.
    const Case cases[] = {
        {"ended", [](DrivenMediaPlayer* m) { m->reportState(KTXSoundState::kStopped); }, 0},
        {"error without code", [](DrivenMediaPlayer* m) { m->reportError(KTXSoundError::kNone); }, 0},
        {"resource error", [](DrivenMediaPlayer* m) { m->reportError(KTXSoundError::kResource); }, 2},
        {"format error", [](DrivenMediaPlayer* m) { m->reportError(KTXSoundError::kFormat); }, 2},
        {"invalid media", [](DrivenMediaPlayer* m) { m->reportStatus(KTXSoundStatus::kInvalid); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QSignalSpy dismissed(manager, &KTXSoundBoardManager::PlayerDismissed);
        manager->Play(KTXSoundBoardManager::kPlayToggle, "k", file, 50);
        settle();
        DrivenMediaPlayer* media = newest();
        // Neither playing nor paused is an end: only a stopped state may take the player off its
        // key.
        media->reportState(KTXSoundState::kPlaying);
        media->reportState(KTXSoundState::kPaused);
        EXPECT_TRUE(manager->IsPlaying("k"));
        c.report(media);
        EXPECT_FALSE(manager->IsPlaying("k"));
        ASSERT_EQ(dismissed.count(), 1);
        EXPECT_EQ(dismissed[0][0].toString(), "k");
        EXPECT_EQ(dismissed[0][1].toInt(), c.dismissType);
        // Later reports of the same media player reach nobody.
        media->reportError(KTXSoundError::kResource);
        EXPECT_EQ(dismissed.count(), 1);
        // Deletes this round's player, so that newest() in the next round cannot return an old
        // one.
        settle();
        EXPECT_EQ(KTXSoundBoardPlayer_LiveCountForTesting(), 0);
    }

    // A file gone before its sound could start.
    QSignalSpy dismissed(manager, &KTXSoundBoardManager::PlayerDismissed);
    // Two ways to a missing file: this one was never there, while the next had its source
    // preloaded before it was removed.
    manager->Play(KTXSoundBoardManager::kPlayToggle, "k", dir.filePath("never.wav"), 50);
    ASSERT_TRUE(QFile::remove(other));
    manager->Play(KTXSoundBoardManager::kPlayToggle, "m", other, 50);
    settle();
    ASSERT_EQ(dismissed.count(), 2);
    EXPECT_EQ(dismissed[0][1].toInt(), KTXSoundBoardManager::kDismissFailed);
    EXPECT_EQ(dismissed[1][1].toInt(), KTXSoundBoardManager::kDismissFailed);
    EXPECT_TRUE(drivenPlayers().empty());
}

TEST_F(SoundBoardManagerTest, ASoundStoppedBeforeItsFileWasSetStaysSilentAndAKeyWithoutIdLeavesNothingBehind)
{
    manager->Play(KTXSoundBoardManager::kPlayToggle, "q", file, 50);
    DrivenMediaPlayer* media = newest();
    // The second press comes before any event is processed, so it stops a player whose preparation
    // is still in the queue.
    manager->Play(KTXSoundBoardManager::kPlayToggle, "q", file, 50);
    // Not settle(), which would also delete the media player that the next lines look at.
    QCoreApplication::processEvents(); // the queued preparation
    EXPECT_EQ(media->mediaSets, 1);    // only the stop's empty medium
    EXPECT_TRUE(media->url.isEmpty());
    EXPECT_EQ(media->plays, 0);
    settle();

    // A sound key on no shown page has no id; its sound ends all the same.
    QSignalSpy dismissed(manager, &KTXSoundBoardManager::PlayerDismissed);
    manager->Play(KTXSoundBoardManager::kPlayToggle, "", file, 50);
    settle();
    // The empty id is a key like any other to the manager, which has to drop its entry at the end
    // although no dismissal is sent for it.
    EXPECT_TRUE(manager->IsPlaying(""));
    newest()->reportState(KTXSoundState::kStopped);
    EXPECT_FALSE(manager->IsPlaying(""));
    EXPECT_EQ(manager->ActivePlayerCount(), 0);
    EXPECT_EQ(dismissed.count(), 0);
}

TEST_F(SoundBoardManagerTest, VolumeReachesThePlayingSoundOnly)
{
    // Without a playing sound under the id there is nothing to set, and the call says so. The
    // volume of the next sound comes from its own Play().
    EXPECT_FALSE(manager->SetVolume("v", 80));
    manager->Play(KTXSoundBoardManager::kPlayToggle, "v", file, 30);
    settle();
    EXPECT_TRUE(manager->SetVolume("v", 80));
    EXPECT_EQ(newest()->volume, 80);
    EXPECT_FALSE(manager->SetVolume("w", 10));
}

TEST_F(SoundBoardManagerTest, StopByFileAndStopAll)
{
    manager->Play(KTXSoundBoardManager::kPlayToggle, "1", file, 50);
    manager->Play(KTXSoundBoardManager::kPlayOverlap, "2", file, 50);
    manager->Play(KTXSoundBoardManager::kPlayOverlap, "2", file, 50);
    manager->Play(KTXSoundBoardManager::kPlayToggle, "3", other, 50);
    settle();
    // Goes by file, not by id: it reaches "1", "2" and the sound that "2" left detached, and
    // spares "3", which plays the other file.
    manager->StopPlayersOfSource(file);
    EXPECT_FALSE(manager->IsPlaying("1"));
    EXPECT_FALSE(manager->IsPlaying("2"));
    EXPECT_EQ(manager->DetachedPlayerCount(), 0);
    EXPECT_TRUE(manager->IsPlaying("3"));

    // Releasing a source stops its sounds and forgets it.
    EXPECT_TRUE(manager->ReleaseSource(other));
    EXPECT_FALSE(manager->IsPlaying("3"));
    EXPECT_EQ(manager->GetSource(other), nullptr);
    EXPECT_FALSE(manager->ReleaseSource(other));

    // Two overlapping presses give one active and one detached sound, so that both kinds are there
    // to be stopped.
    manager->Play(KTXSoundBoardManager::kPlayOverlap, "4", file, 50);
    manager->Play(KTXSoundBoardManager::kPlayOverlap, "4", file, 50);
    manager->StopAllPlayers();
    EXPECT_EQ(manager->ActivePlayerCount(), 0);
    EXPECT_EQ(manager->DetachedPlayerCount(), 0);
}

TEST_F(SoundBoardManagerTest, ShutdownDeletesEveryPlayerWithoutAnEventLoopAndEndsTheThread)
{
    QThread* thread = manager->findChild<QThread*>();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->objectName(), "SoundPlayersThread");
    EXPECT_TRUE(thread->isRunning());
    // Initializing again while the thread runs reports success.
    EXPECT_TRUE(manager->Initialize());

    manager->Play(KTXSoundBoardManager::kPlayToggle, "a", file, 50);
    manager->Play(KTXSoundBoardManager::kPlayOverlap, "b", file, 50);
    manager->Play(KTXSoundBoardManager::kPlayOverlap, "b", file, 50);
    // A player whose file has no source any more.
    manager->Play(KTXSoundBoardManager::kPlayToggle, "c", dir.filePath("gone.wav"), 50);
    settle();
    manager->Play(KTXSoundBoardManager::kPlayToggle, "d", other, 50);
    manager->Play(KTXSoundBoardManager::kPlayToggle, "d", other, 50); // waits for its deferred delete
    // The four are "a", the two sounds of "b", and the stopped "d", whose delete is still pending.
    // The player of "c" failed and was deleted in settle().
    ASSERT_EQ(KTXSoundBoardPlayer_LiveCountForTesting(), 4);

    QSignalSpy dismissed(manager, &KTXSoundBoardManager::PlayerDismissed);
    // No event is processed between this call and the checks, so Shutdown() itself has to delete
    // the players, the one with a pending delete included, and wait for the thread.
    EXPECT_TRUE(manager->Shutdown());
    EXPECT_EQ(KTXSoundBoardPlayer_LiveCountForTesting(), 0);
    EXPECT_TRUE(drivenPlayers().empty());
    // "d" was dismissed before the spy was set up, so its delete adds no report.
    EXPECT_EQ(dismissed.count(), 3); // "a", "b" and its detached sound
    EXPECT_TRUE(thread->isFinished());
    EXPECT_EQ(manager->GetSource(file), nullptr);
    EXPECT_EQ(manager->ActivePlayerCount(), 0);
}

} // namespace
