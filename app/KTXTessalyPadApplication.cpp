/*
 * Sets up the run's language when the application object is built, then creates the three window
 * actions and answers their triggers. The language comes from the setting or the system locale,
 * and the program's own translation decides whether Qt's is loaded as well. Once the event loop
 * runs, notify sees each event before its receiver does and switches two of the actions with the
 * state of the windows, while event turns a quit into the program's own shutdown. The action
 * handlers reach the main window and the preferences dialog through global accessors and do
 * nothing when these answer null.
 */
#include "app/KTXTessalyPadApplication.h"

#include "app/Startup.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"
#include "gui/MainWindowInterface.h"
#include "preferences/Preference.h"

#include <QAction>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QWidget>

ORV_DBG_MODULE("KTXTessalyPadApplication")

namespace {

// The languages the program's texts are written in: English, and the "C"
// locale (no language chosen).
bool untranslatedLanguage(const QString& language)
{
    return language == QLatin1String("C") || language == QLatin1String("en") ||
           language.startsWith(QLatin1String("en_"));
}

// Whether this file's debug channel is on (it is off unless turned on).
bool debugChannelOn()
{
    // The module number is checked against both bounds before it is passed on, so a module without
    // a valid number counts as switched off.
    const OrvDbgModule& module = orvDbgModuleOfThisFile.record;
    return module.module >= 0 && module.module < kDbgMaxModules &&
           dbgischannelon(module.module, module.channels[kDbgLevelDebug]);
}

// The main window when there is one (the actions never create it).
QWidget* mainWindowWidget()
{
    // The interface need not be a widget, so the cast crosses over at run time; a null interface
    // gives null again, which both window handlers test.
    return dynamic_cast<QWidget*>(GetMainWindowInterface());
}

} // namespace

KTXTessalyPadApplication::KTXTessalyPadApplication(int& argc, char** argv, int version)
    : QApplication(argc, argv, version)
{
    const QString language = Language();
    const QString folder = QString::fromStdString(KTXApplicationInformation::GetTranslationsFolderPath());
    // Qt's own texts are loaded only after the program's, so a language that the program lacks
    // does not give a mix of translated dialog buttons and English texts.
    if (mTranslator.load(language, folder)) {
        installTranslator(&mTranslator);
        if (mQtTranslator.load(QStringLiteral("qt_") + language,
                               QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
            installTranslator(&mQtTranslator);
        else
            KTXLOG("Could not load the Qt '%s' localization", language.toUtf8().constData());
    } else if (untranslatedLanguage(language)) {
        // The program's own texts are English: nothing is missing, so the
        // line goes to the debug channel only.
        if (language != QLatin1String("en") && debugChannelOn())
            KTXLOG("Could not load the '%s' localization", language.toUtf8().constData());
    } else {
        KTXLOG("Could not load the '%s' localization", language.toUtf8().constData());
    }

    // The tr() calls must follow installTranslator, since the texts are fixed here. The
    // application is the parent and deletes the actions.
    mCloseWindowAction = new QAction(tr("Close Window"), this);
    mCloseWindowAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
    mMinimizeWindowAction = new QAction(tr("Minimize Window"), this);
    mMinimizeWindowAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+M")));
    mPreferencesAction = new QAction(tr("Preferences\u2026"), this);
    KTXSafeConnect::Connect(mCloseWindowAction, &QAction::triggered, this, &KTXTessalyPadApplication::onCloseWindow);
    KTXSafeConnect::Connect(mMinimizeWindowAction, &QAction::triggered, this,
                            &KTXTessalyPadApplication::onMinimizeWindow);
    KTXSafeConnect::Connect(mPreferencesAction, &QAction::triggered, this, &KTXTessalyPadApplication::onPreferences);
}

KTXTessalyPadApplication::~KTXTessalyPadApplication() = default;

QString KTXTessalyPadApplication::Language()
{
    const QString preferred = QString::fromStdString(Settings::GetPreferredLanguage());
    return preferred.isEmpty() ? QLocale::system().name() : preferred;
}

bool KTXTessalyPadApplication::notify(QObject* receiver, QEvent* event)
{
    const QEvent::Type type = event->type();
    // The action pointer is still null for events sent while the constructor installs the
    // translators. Widgets without a window title, such as ordinary child controls, do not count.
    if ((type == QEvent::Show || type == QEvent::Hide || type == QEvent::Close || type == QEvent::WindowStateChange) &&
        mCloseWindowAction && receiver && receiver->isWidgetType() &&
        !static_cast<QWidget*>(receiver)->windowTitle().isEmpty()) {
        // This runs before the receiver handles the event: a Show enables both actions at once,
        // while a Hide, Close or state change leaves them enabled only if some window is active.
        const bool enable = type == QEvent::Show || activeWindow() != nullptr;
        mCloseWindowAction->setEnabled(enable);
        mMinimizeWindowAction->setEnabled(enable);
    }
    return QApplication::notify(receiver, event);
}

bool KTXTessalyPadApplication::event(QEvent* event)
{
    if (event->type() == QEvent::Quit) {
        // The base class is not called for a quit, because its handling would leave the event loop
        // without going through QuitTheProgram.
        QuitTheProgram("the end of the session");
        return true;
    }
    return QApplication::event(event);
}

void KTXTessalyPadApplication::ImportProfileFile(QString path)
{
    Preference::ImportProfile(Preference::GetInstance(), path.toUtf8().toStdString());
}

void KTXTessalyPadApplication::onCloseWindow()
{
    if (QWidget* window = mainWindowWidget())
        window->close();
}

void KTXTessalyPadApplication::onMinimizeWindow()
{
    if (QWidget* window = mainWindowWidget())
        window->showMinimized();
}

void KTXTessalyPadApplication::onPreferences()
{
    if (Preference* dialog = Preference::GetInstance())
        dialog->ShowAtTab(-1);
}
