// The preferences dialog. One exists at a time: CreateInstance makes it
// when the program sets up its windows, and GetInstance answers it (null
// before and after). While it exists it is registered with the main-window
// interface (gui/MainWindowInterface.h), through which the actions reach it
// by name.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <string>

class QSlider;

class Preference : public QDialog
{
    Q_OBJECT

public:
    // Makes the dialog once (later calls answer the existing one).
    static Preference* CreateInstance(QWidget* parent);
    // The dialog; null until CreateInstance made it.
    static Preference* GetInstance();

    ~Preference() override;

    // The keypad brightness slider (percent, 0 to 100).
    QSlider* BrightnessSlider() const { return mBrightness; }

    // Imports a profile file (UTF-8 path) into the profile store; ignored
    // without a dialog.
    static void ImportProfile(Preference* dialog, const std::string& path);

    // The version text of a firmware image: for every occurrence of marker,
    // the NUL-terminated text that begins skip bytes after the marker's end
    // (the last occurrence wins), at most 31 characters. Empty when the file
    // cannot be read or holds no marker.
    static QString getFwVersionFromBin(const QString& path, const QString& marker, int skip);

    // Refreshes the dialog, selects the tab when index >= 0 (-1 keeps the
    // current one) and brings the dialog to the front.
    void ShowAtTab(int index);

    // Rebuilds the device icons when the dialog is visible and shows that
    // device.
    void RefreshForDeviceIfDisplayed(const std::string& deviceId);

    // What the dialog was asked to do, in order, for the window's tests.
    const QStringList& Calls() const { return mCalls; }

signals:
    void deviceNameDidChange(QString inDeviceUUID);

public slots:
    // A keypad confirmed a new brightness: when it is the displayed device,
    // the slider shows the level (without reporting a change of its own).
    void onNotifyBrightnessChanged(QString inDeviceUUID, int backlightValue);

private:
    explicit Preference(QWidget* parent);

    QSlider* mBrightness;
    QStringList mCalls;
};
