// What lower layers ask of the main window, which lives in the layer above
// them all: the main window registers itself here when it exists and
// unregisters before it goes. With nothing registered there is no main
// window, and the callers do without it.
//
// GUI thread only.
#pragma once

class MainWindowInterface
{
public:
    virtual ~MainWindowInterface() = default;

    // Rebuilds the tray icon's profile menu and has the key grid, when it
    // exists, update all its keys for the displayed device.
    virtual void UpdateProfileMenus() = 0;
};

// Registers the main window (null unregisters); the caller keeps ownership.
void RegisterMainWindowInterface(MainWindowInterface* window);
// The registered main window; null when there is none.
MainWindowInterface* GetMainWindowInterface();
