// What lower layers ask of the main window, which lives in the layer above
// them all: the main window registers itself here when it exists and
// unregisters before it goes. With nothing registered there is no main
// window, and the callers do without it.
//
// GUI thread only.
#pragma once

#include <QString>
#include <QtGlobal>

#include <string>

class QObject;
class QWidget;

class MainWindowInterface
{
public:
    virtual ~MainWindowInterface() = default;

    // Rebuilds the tray icon's profile menu and has the key grid, when it
    // exists, update all its keys for the displayed device.
    virtual void UpdateProfileMenus() = 0;

    // After a switch to another profile, whose page the key grid has drawn
    // already: marks the shown profiles in the tray icon's profile menu and
    // refills the key grid's profile chooser, without drawing the grid again.
    virtual void ShowSwitchedProfileInMenus() {}

    // The native handle of the main window (its X11 window id, QWidget::winId),
    // which the keyboard emulation brings to the front around some hotkeys; 0
    // when the window has none.
    virtual quint64 NativeWindowHandle() const { return 0; }

    // The detail view below the key grid, which shows the property form of
    // the selected key. PrepareDetailViewForm hides the explanation text and
    // shows the form in the container; deleteDetailViewForm closes the form,
    // takes it out of the container, deletes it and shows the text again
    // (null changes nothing); updateDetailViewExplanationText shows the hint
    // for no selected key (-1) or for a selected one.
    virtual void PrepareDetailViewForm(QWidget* inDetailViewForm) { Q_UNUSED(inDetailViewForm); }
    virtual void deleteDetailViewForm(QWidget* inDetailViewForm) { Q_UNUSED(inDetailViewForm); }
    virtual void updateDetailViewExplanationText(int inCurrentSelectedKeyButIdx)
    {
        Q_UNUSED(inCurrentSelectedKeyButIdx);
    }

    // The category under which the action catalogue list shows the action
    // (UTF-8 identifier); empty when the list does not show it.
    virtual QString categoryNameForAction(const std::string& actionId) const
    {
        Q_UNUSED(actionId);
        return QString();
    }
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
