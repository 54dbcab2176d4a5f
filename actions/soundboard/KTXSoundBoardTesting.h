// Test seams of the sound board; the program never includes this file.
#pragma once

#include "actions/soundboard/KTXSoundMediaPlayer.h"

#include <QList>

// The media player of players made from now on; an empty factory brings back
// Qt Multimedia.
void KTXSoundBoard_SetMediaPlayerFactoryForTesting(KTXSoundMediaPlayerFactory factory);
// Whether the sound system was started ahead of the first sound
// (KTXPrepareSoundOutputs) and is ready.
bool KTXSoundBoard_SoundSystemPreparedForTesting();
// Sound-board players in existence (not yet deleted).
int KTXSoundBoardPlayer_LiveCountForTesting();
// Forgets the animation of the sound keys, so that the next prepareForDisplay
// loads it again (after a change of "soundboard_playing_gif").
void KA_SoundBoard_ResetAnimationForTesting();
// Frames of the loaded animation, and the time each is shown (ms).
int KA_SoundBoard_AnimationFrameCountForTesting();
QList<int> KA_SoundBoard_AnimationDelaysForTesting();
