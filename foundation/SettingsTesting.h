// Test seams of the settings store; the program never calls these.
#pragma once

// Saves and closes the process-wide settings object and forgets the
// remembered OBS path; the next use opens the store again from its file.
// The folder of the store is fixed by $XDG_CONFIG_HOME at the first use in
// the process, so tests set that variable before anything opens a store.
void Settings_DiscardStoreForTesting();
