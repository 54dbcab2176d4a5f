// Test seams of the settings store; the program never calls these.
#pragma once

#include <string>

// Saves the preferred profiles not saved yet (except those that the store no
// longer holds in memory, as after a clear()), saves and closes the
// process-wide settings object and forgets the remembered OBS path; the
// next use opens the store again from its file.
// The folder of the store is fixed by $XDG_CONFIG_HOME at the first use in
// the process, so tests set that variable before anything opens a store.
void Settings_DiscardStoreForTesting();

// The thread that saves the preferred profiles (see Settings.h).
// While held, each of its writes waits where it would sync the new file to
// the disk (before it takes the lock of the settings file and puts the new
// file in its place).
void Settings_HoldPreferredProfileWritesForTesting(bool hold);
// Waits until a write waits at the hold; false after timeoutMs.
bool Settings_WaitForHeldPreferredProfileWriteForTesting(int timeoutMs);
// Saves the preferred profiles noted so far without waiting for quiet, and
// returns once they are saved (or a write that began after the call failed).
void Settings_SavePreferredProfilesForTesting();
// How many times the thread has written the settings file.
int Settings_PreferredProfileWritesForTesting();
// How many of its writes found the lock of the settings file taken (each
// counted when it first finds it so, while it waits).
int Settings_PreferredProfileLockWaitsForTesting();
// The device's preferred profile as the settings file on the disk holds
// it ("" when the file or the entry is missing).
std::string Settings_PreferredProfileInFileForTesting(const std::string& deviceId);
