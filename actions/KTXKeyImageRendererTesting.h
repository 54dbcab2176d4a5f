// Test seams of the key image renderer; the program never calls these.
#pragma once

// How many times, since the process started, the renderer has read a
// picture file (to decode it, or to see whether it is the one it decoded
// before) and decoded a picture.
int KeyImageRenderer_PictureFileReadsForTesting();
int KeyImageRenderer_PictureDecodesForTesting();
// How many key images were rendered for the screen (not for a keypad):
// the key grid's cells, a dragged key.
int KeyImageRenderer_ScreenRendersForTesting();
