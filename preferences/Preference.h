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

public slots:
    // A keypad confirmed a new brightness: when it is the displayed device,
    // the slider shows the level (without reporting a change of its own).
    void onNotifyBrightnessChanged(QString inDeviceUUID, int backlightValue);

private:
    explicit Preference(QWidget* parent);

    QSlider* mBrightness;
};
