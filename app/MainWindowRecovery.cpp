// The main window's firmware recovery: a keypad of the 15-key model that the
// device layer refuses to open because its serial number is not unique is
// given the firmware image built into the program.
#include "app/MainWindow.h"

void MainWindow::onReportDiagnosis(int, QString) {}
void MainWindow::onCheckHIDFWUpdater() {}
