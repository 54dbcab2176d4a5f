// The sound module missing (a broken installation), in a process of its own
// (a module once loaded stays): a sound ends in the error "service missing"
// on the next turn of the event loop, the delay's done sound is left out,
// and the log says why, once.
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

TP_TEST_CHILD(SoundWithoutItsModule)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir empty;
    KTXModules_SetFolderForTesting(empty.path().toStdString());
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
        tries += line.find("Cannot load the sound module") != std::string::npos;
    std::printf("load failures logged: %d\n", tries);
    return tries == 1 && log.contains("No sound: the sound module is not available") &&
                   log.contains("No sound effect: the sound module is not available")
               ? 0
               : 15;
}

TEST(SoundModule, WithoutItASoundEndsInAnErrorAndTheLogSaysWhy)
{
    const TestChildResult child = runTestChild("SoundWithoutItsModule", QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(child.finished) << child.output.constData();
    EXPECT_EQ(child.exitCode, 0) << child.output.constData();
}
