// One sign-in in the desktop's browser, the way native programs sign in to
// OAuth services: the service's sign-in page opens in the user's own
// browser (the desktop's opener), and the service sends the browser back to
// a loopback redirect address, where a KTXLoopbackRedirect of this sign-in
// takes the one request that carries this sign-in's state. Embedded
// browsers are refused by some services' sign-in pages; the user's browser
// is not.
//
// While the browser is open the program shows a small non-modal "Continue
// in your browser" box with Cancel; a sign-in that asks the service for
// something before the browser can open shows it during that request too. When the browser cannot be opened (no
// opener, or one that fails: a desktop without a default browser) the box
// says so and holds the sign-in page's address for the user to copy into a
// browser; the sign-in goes on. A sign-in ends
//   - on Cancel (or the box closed with Escape),
//   - when no answer came within 10 minutes,
//   - when the browser came back with a refusal (such as "access_denied")
//     or without an answer: a message says that the sign-in was refused, or
//     that what came back does not match it,
// each reported as failed; and when its owner calls end(): after the
// answer was checked (the token exchange done either way), or when the
// owner goes.
//
// The program runs one sign-in at a time: begin() refuses while another
// one runs, and brings that one's box to the front. A port that another
// program holds refuses it too, with a message that names the port.
//
// GUI thread only.
#pragma once

#include "services/oauth/KTXLoopbackRedirect.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

class QMessageBox;

class KTXBrowserSignIn : public QObject
{
    Q_OBJECT

public:
    explicit KTXBrowserSignIn(QObject* parent = nullptr);
    ~KTXBrowserSignIn() override;

    // The port on which a sign-in registered with this port takes its
    // redirect (the same one, unless a test moved it).
    static int redirectPort(int registeredPort);

    // Takes the program's one sign-in for the service (its name shows in
    // the box) and listens for the redirect to redirectUri. False when
    // another sign-in runs or the port cannot be had; nothing runs then.
    bool begin(const QUrl& redirectUri, const QString& serviceName);
    // What the browser's return must carry (see
    // KTXLoopbackRedirect::Expectation): this sign-in's state, and the
    // answer or a refusal. Given after begin() and before the browser opens;
    // until then no return is taken.
    void expectReturn(const QStringList& stateNames, const QString& state, const QString& answerName,
                      const QStringList& refusalNames);
    // Shows the box (or brings it to the front) before the browser opens,
    // while the owner's first request to the service runs: Cancel ends the
    // sign-in as it does later.
    void showBox();
    // Opens the sign-in page in the desktop's browser and shows the box.
    // When the browser cannot be opened the box says so and offers the
    // address to copy; the sign-in goes on.
    void openBrowser(const QUrl& authorizationUrl);
    // Ends the sign-in without a report: nothing listens any more, the box
    // goes, and the next sign-in may begin. Nothing when none runs.
    void end();
    bool isRunning() const { return mRunning; }
    // Whether the browser came back (the token exchange may still run).
    bool isRedirected() const { return mRedirected; }
    // Brings the box to the front.
    void raise();

signals:
    // The browser came back to the redirect address with this sign-in's
    // state and an answer: the address it asked for, with its query. The
    // sign-in runs on (without its time-out) until the owner ends it.
    void redirected(QUrl url);
    // The sign-in is over without an answer to hand on (Cancel, the
    // time-out, a refusal, a return without an answer); the reason is for
    // the log.
    void failed(QString reason);

private:
    void fail(const QString& reason);
    void onRedirectReceived(const QUrl& url, KTXLoopbackRedirect::Return carried);
    void onBrowserNotOpened(const QString& reason);
    void closeBox();
    // A non-modal message of the program's style that closes with "OK".
    static void showProblem(const QString& text, const QString& informativeText);

    KTXLoopbackRedirect* mListener;
    QTimer mTimeout;
    QPointer<QMessageBox> mBox;
    QString mServiceName;
    QUrl mAuthorizationUrl;
    int mOpenings = 0; // counts the openings: a late report of an earlier one is ignored
    bool mRunning = false;
    bool mRedirected = false;
};
