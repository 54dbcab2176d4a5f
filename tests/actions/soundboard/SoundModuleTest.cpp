// The sound module missing (a broken installation) or of another build (a
// package upgraded while the program runs), in a process of its own (a
// module once loaded stays): a sound ends in the error "service missing" on
// the next turn of the event loop, the delay's done sound is left out, and
// the log says why, once.
#include "BuildPaths.h"
#include "actions/soundboard/KTXSoundMediaPlayer.h"
#include "foundation/Modules.h"
#include "foundation/ModulesTesting.h"
#include "support/TestChild.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

// A child starts and ends an instrumented executable: under load (the
// stress runs) that alone can take a minute.
const int kChildMs = 180000;

TP_TEST_CHILD(SoundWithoutItsModule)
{
    QCoreApplication app(argc, argv);
    // The module folder and the reason the log gives (default: an empty
    // folder, the module missing).
    QTemporaryDir empty;
    KTXModules_SetFolderForTesting(argc > 1 ? argv[1] : empty.path().toStdString());
    const std::string why = argc > 2 ? argv[2] : "the sound module is not available";
    LogCapture log;
    KTXQtSoundMediaPlayer player(nullptr, nullptr);
    QSignalSpy errors(&player, &KTXSoundMediaPlayer::error);
    player.setMedia(QUrl::fromLocalFile(QStringLiteral("/nowhere/sound.wav")), nullptr);
    player.play();
    if (!errors.isEmpty())
        return 10; // never inside the call
    if (!errors.wait(30000) || errors.count() != 1 || errors[0][0].toInt() != KTXSoundError::kServiceMissing)
        return 11;
    // No medium, no error.
    player.setMedia(QUrl(), nullptr);
    QCoreApplication::processEvents();
    if (errors.count() != 1)
        return 12;
    if (KTXMakeSoundEffect(QUrl(QStringLiteral("qrc:/sounds/delay_done.wav"))))
        return 13;
    if (KTXModuleLoaded("sound"))
        return 14;
    int tries = 0;
    for (const std::string& line : log.lines())
        tries += line.find("tessalypad-sound.so") != std::string::npos;
    std::printf("load failures logged: %d\n", tries);
    return tries == 1 && log.contains("No sound: " + why) && log.contains("No sound effect: " + why) ? 0 : 15;
}

TEST(SoundModule, WithoutItASoundEndsInAnErrorAndTheLogSaysWhy)
{
    const TestChildResult child =
        runTestChild("SoundWithoutItsModule", QProcessEnvironment::systemEnvironment(), {}, kChildMs);
    ASSERT_TRUE(child.finished) << child.output.constData();
    EXPECT_EQ(child.exitCode, 0) << child.output.constData();
}

TEST(SoundModule, OfAnotherBuildASoundEndsInAnErrorAndTheLogAsksForARestart)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString module = folder.path() + "/tessalypad-sound.so";
    ASSERT_TRUE(QFile::copy(QStringLiteral(TP_OTHER_BUILD_MODULE), module));
    const TestChildResult child = runTestChild(
        "SoundWithoutItsModule", QProcessEnvironment::systemEnvironment(),
        {folder.path(), QStringLiteral("the program was updated while it ran and wants a restart")}, kChildMs);
    ASSERT_TRUE(child.finished) << child.output.constData();
    EXPECT_EQ(child.exitCode, 0) << child.output.constData();
}
