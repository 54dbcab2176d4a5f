// Test seams of the desktop helpers; the program never calls these.
#pragma once

// Makes IsSessionLocked answer locked (1) or unlocked (0) whatever the
// session says; -1 follows the session again.
void DesktopUtilities_SetSessionLockedForTesting(int locked);
