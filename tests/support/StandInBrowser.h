// The desktop's browser in tests. While it exists it takes every http and
// https address the program hands to the desktop's opener
// (platform::openInWebBrowser and platform::openAddress, and Qt's
// QDesktopServices::openUrl) instead of a real browser and, as a browser
// would, follows it: a GET of the address, then of each address that a
// redirect (a 3xx answer with a Location) sends it to, at most 10, until a
// page answers. A local peer's sign-in page that redirects to the program's
// loopback address brings it to the program's listener that way.
//
// It can also only note the address (Stay: the user has not answered yet),
// or refuse it (Refuse: the opener reports that no browser opened; Qt then
// warns that the handler has no such slot, which is how a handler fails).
// With Desktop the program's own opener runs (the first "xdg-open" in PATH,
// which a StandInOpener stands for) and Qt's refuses.
//
// Also the lookups of the program's sign-in box ("Continue in your
// browser") and of its messages when a sign-in cannot go on.
#pragma once

#include "platform/WebBrowserTesting.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <vector>

class QMessageBox;
class ScopedEnv;
class QNetworkAccessManager;

class StandInBrowser : public QObject
{
    Q_OBJECT

public:
    enum class Mode
    {
        Follow,
        Stay,
        Refuse,
        Desktop,
    };

    explicit StandInBrowser(Mode mode = Mode::Follow);
    ~StandInBrowser() override;
    StandInBrowser(const StandInBrowser&) = delete;
    StandInBrowser& operator=(const StandInBrowser&) = delete;

    void setMode(Mode mode);

    // One address followed to its end.
    struct Visit
    {
        QList<QUrl> chain; // every address asked for, in order
        int status = 0;    // the HTTP status of the last answer (0: none came)
        QByteArray body;   // its body
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        bool done = false;
    };

    // The addresses the program opened, in order.
    const QList<QUrl>& opened() const { return mOpened; }
    const QList<Visit>& visits() const { return mVisits; }
    // Follows an address as if the user had typed it (a second request to
    // the listener, say).
    void visit(const QUrl& url);
    // Waits until that many visits are done.
    bool waitForVisits(int count, int timeoutMs = 20000) const;

public slots:
    // The opener's handler.
    void open(const QUrl& url);

private:
    void request(int index, const QUrl& url);
    void install();

    Mode mMode;
    QNetworkAccessManager* mNetwork;
    QList<QUrl> mOpened;
    QList<Visit> mVisits;
    platform::AddressOpener mPreviousAddressOpener;
    bool mAddressOpenerKept = false;
};

// A stand-in for the desktop's opener program: an executable "xdg-open" in
// a private folder that is put first in PATH while the object lives. It
// notes the arguments, the open descriptors and the environment of every
// start and exits with the given status (a desktop without a default
// browser: 3, as xdg-open's "no tool found"). Each start is a process of its
// own, which the caller reaps; starts that run at once keep their records
// apart, and a start is listed once its record is complete. The lists below
// are in the order the starts ended.
class StandInOpener
{
public:
    explicit StandInOpener(int exitStatus);
    ~StandInOpener();
    StandInOpener(const StandInOpener&) = delete;
    StandInOpener& operator=(const StandInOpener&) = delete;

    bool isValid() const { return mValid; }
    // How many starts the stand-in at that path has listed, for a process
    // that knows only the path (a test's child).
    static int startsNotedIn(const QString& script);
    // The arguments of each start, in order (each start's list joined by
    // a line feed).
    QStringList starts() const;
    // The process ids of the starts, in order.
    QList<qint64> processIds() const;
    // The descriptors each start had open, in order: number and what it
    // names (the shell's own one on the script left out).
    QList<QMap<int, QString>> descriptors() const;
    // The environment of each start, in order.
    QList<QProcessEnvironment> environments() const;

private:
    // The file that lists the process id of each start, a line each.
    static QString startsListOf(const QString& script);

    QTemporaryDir mFolder;
    QByteArray mPath;
    bool mValid = false;
};

// The state of a running program that the programs it starts must not
// get, while the object lives: the user's environment (with a QT_FONT_DPI
// of the user's own) is kept as the start keeps it
// (platform::keepUserEnvironment); then the variables the program sets for
// the toolkit and the web engine are set, QT_FONT_DPI is taken out, and a
// socket pair and a file are open without close-on-exec, as the web
// engine's are. The destructor puts everything back.
class ProgramOwnState
{
public:
    ProgramOwnState();
    ~ProgramOwnState();
    ProgramOwnState(const ProgramOwnState&) = delete;
    ProgramOwnState& operator=(const ProgramOwnState&) = delete;

    bool isValid() const { return mValid; }
    // Checks (with GoogleTest expectations) that a started program had
    // standard input (the null device), output and error alone, and the
    // user's environment.
    static void expectStartedAsTheUser(const QMap<int, QString>& descriptors, const QProcessEnvironment& environment);

private:
    std::vector<std::unique_ptr<ScopedEnv>> mVariables;
    int mSockets[2] = {-1, -1};
    int mFile = -1;
    bool mValid = false;
};

// The program's "Continue in your browser" box of the sign-in that runs, or
// null when none is shown.
QMessageBox* shownSignInBox();
// A shown message of a sign-in that could not go on (a busy port, no
// browser), or null.
QMessageBox* shownSignInProblem();
// Closes every such message (a test leaves none behind).
void closeSignInProblems();
