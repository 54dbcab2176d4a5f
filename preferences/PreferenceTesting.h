// Test seams of the preferences dialog; the program never includes this.
#pragma once

#include <QString>

#include <functional>

namespace PreferenceTesting {

// Milliseconds between the keypad's answer to a firmware update and the
// result text (5000 in the program). A negative value restores the default.
void SetFirmwareResultDelayMs(int milliseconds);

// The modifier keys held while the firmware button is clicked (the program
// asks QGuiApplication::queryKeyboardModifiers). An empty function restores
// that.
void SetKeyboardModifiersQuery(std::function<Qt::KeyboardModifiers()> query);

// The firmware file chooser: given the title and the start folder, the
// chosen file or an empty text for a cancel (the program opens a file
// dialog). An empty function restores that.
void SetFirmwareFileChooser(std::function<QString(const QString& title, const QString& folder)> chooser);

// How the running applications are gathered (into g_runningApplications)
// when the list is empty and at every change of the application's state
// (the program calls GetRunningApplications). An empty function restores
// that.
void SetRunningApplicationsSource(std::function<void()> source);

} // namespace PreferenceTesting
