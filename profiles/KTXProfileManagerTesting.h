// Test seam of the profile manager; the program never calls it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Makes source the maker of new profile UUIDs (NewProfileUUID); an empty
// function goes back to random UUIDs.
void KTXProfileManager_SetUUIDSourceForTesting(std::function<std::string()> source);

// How long before a load of the store a change of an entry keeps the load
// from recording what it read (see KTXProfileManager::IsLoadedStoreUnchanged),
// in nanoseconds; a negative value goes back to the program's two seconds.
void KTXProfileManager_SetRecentChangeWindowForTesting(int64_t nanoseconds);

// How many threads read the pages of a store (LoadProfilesInFolder); 0 goes
// back to the program's choice (one per usable processor, at most eight, and
// one for every 64 pages).
void KTXProfileManager_SetReadThreadsForTesting(int threads);

// Called by each worker thread of a store read as it starts, before it
// takes a page (a test may hold it there); an empty function calls
// nothing.
void KTXProfileManager_SetReadWorkerStartForTesting(std::function<void()> atStart);

// How many times a device's display order has been sorted since the process
// started (see KTXProfileManager::GetSortedProfileUUIDsForDevice).
int KTXProfileManager_DisplayOrderSortsForTesting();

// The most entries that one call of KTXProfileManager::SortForDisplayInSlices
// has handled since the last call of this; the count starts again at 0.
size_t KTXProfileManager_TakeLargestDisplaySortSliceForTesting();

// How many times a lookup by UUID has walked over every loaded tree since the
// process started: the index of sub-profiles made again after a change.
int KTXProfileManager_TreeSearchesForTesting();

// While held, KTXProfileManager::ReadMoreOfStore takes in no page and answers
// false (the rest is still read at once when a call needs it).
void KTXProfileManager_HoldReadInTurnsForTesting(bool hold);
