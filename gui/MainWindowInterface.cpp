/*
 * Holds two plain pointers to objects owned elsewhere, the main window and the preferences dialog;
 * registering replaces the earlier pointer, and null clears it.
 */
#include "gui/MainWindowInterface.h"

namespace {

MainWindowInterface* gMainWindow = nullptr;
QObject* gPreferenceDialog = nullptr;

} // namespace

void RegisterMainWindowInterface(MainWindowInterface* window)
{
    gMainWindow = window;
}

MainWindowInterface* GetMainWindowInterface()
{
    return gMainWindow;
}

void RegisterPreferenceDialog(QObject* dialog)
{
    gPreferenceDialog = dialog;
}

QObject* GetPreferenceDialog()
{
    return gPreferenceDialog;
}
