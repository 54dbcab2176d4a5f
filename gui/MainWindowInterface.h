// What lower layers ask of the main window, which lives in the layer above
// them all: the main window registers itself here when it exists and
// unregisters before it goes. With nothing registered there is no main
// window, and the callers do without it.
//
// GUI thread only.
#pragma once

#include <QtGlobal>

class QObject;

class MainWindowInterface
{
public:
    virtual ~MainWindowInterface() = default;

    // Rebuilds the tray icon's profile menu and has the key grid, when it
    // exists, update all its keys for the displayed device.
    virtual void UpdateProfileMenus() = 0;

    // The native handle of the main window (its X11 window id, QWidget::winId),
    // which the keyboard emulation brings to the front around some hotkeys; 0
    // when the window has none.
    virtual quint64 NativeWindowHandle() const { return 0; }
};

// Registers the main window (null unregisters); the caller keeps ownership.
void RegisterMainWindowInterface(MainWindowInterface* window);
// The registered main window; null when there is none.
MainWindowInterface* GetMainWindowInterface();

// The preferences dialog, which lives in a layer above the actions: it
// registers itself here when it exists and unregisters before it goes, and
// the actions reach it only as a QObject, invoking its slots by name. Null
// when there is no dialog.
void RegisterPreferenceDialog(QObject* dialog);
QObject* GetPreferenceDialog();
