// Test seams of the main window; the program never calls these.
#pragma once

#include <cstddef>
#include <functional>

// What the confirmed quit does in place of QCoreApplication::quit (which
// would end every later event loop of a test process); an empty function
// brings the real quit back.
void MainWindow_SetQuitForTesting(std::function<void()> quit);
// How many profiles a turn of the steps that end the start's read handles
// at most (MainWindow::kEndStepSlice); 0 goes back to that.
void MainWindow_SetEndStepSliceForTesting(size_t profiles);
