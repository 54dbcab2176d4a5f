// The program's Qt application object. It installs the program's
// translation and the toolkit's own for the user's language, and owns the
// three window actions that the main window's menus show: "Close Window"
// and "Minimize Window", enabled only while a window of the program is
// shown or active, and "Preferences…".
//
// main() makes it once. GUI thread only.
#pragma once

#include <QApplication>
#include <QString>
#include <QTranslator>

class QAction;

class KTXTessalyPadApplication : public QApplication
{
    Q_OBJECT

public:
    // argc stays referenced for the life of the object, as the toolkit
    // requires; version is the toolkit version the program is written for.
    KTXTessalyPadApplication(int& argc, char** argv, int version);
    ~KTXTessalyPadApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;
    // The application's quit event (the desktop session's end: the session
    // manager tells the program to end) quits through QuitTheProgram, as
    // every other quit does.
    bool event(QEvent* event) override;

    // The language of the run: the system locale's name ("de_DE"), or the
    // setting "preferred_localized_language" when that is not empty.
    static QString Language();

    QAction* CloseWindowAction() const { return mCloseWindowAction; }
    QAction* MinimizeWindowAction() const { return mMinimizeWindowAction; }
    QAction* PreferencesAction() const { return mPreferencesAction; }

public slots:
    // Imports the file as a profile through the preferences dialog.
    virtual void ImportProfileFile(QString path);

private:
    void onCloseWindow();
    void onMinimizeWindow();
    void onPreferences();

    QTranslator mTranslator;
    QTranslator mQtTranslator;
    QAction* mCloseWindowAction = nullptr;
    QAction* mMinimizeWindowAction = nullptr;
    QAction* mPreferencesAction = nullptr;
};
