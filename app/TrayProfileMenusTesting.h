// Test seam of the tray's profile sections; the program never calls it.
#pragma once

#include <functional>

// Called with the length in milliseconds of every turn of the event loop
// that the tray's profile sections take on their own (a look at the sections
// after a change, a slice of making or taking apart submenus); an empty
// function calls nothing.
void TrayProfileMenus_SetTurnObserverForTesting(std::function<void(double)> observer);

// How long a turn of making or taking apart submenus goes on, about, in
// microseconds (0: a few entries a turn); a negative value goes back to the
// program's two milliseconds.
void TrayProfileMenus_SetTurnBudgetForTesting(int microseconds);
