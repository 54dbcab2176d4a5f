// Opening addresses through the desktop's opener, "xdg-open" (looked up in
// PATH), run with the address as its one argument and no shell, and started
// like every program the program starts (platform/ProgramStart.h): with the
// environment the user started the program with and no descriptor of the
// program's but standard input (the null device), output and error.
//
// openAddress hands over any address (a web page, a file or folder, mail,
// another program's scheme) and answers at once. openInWebBrowser, the
// sign-in's opener, waits for the opener's end: its exit status tells
// whether a browser took the address: it exits with another status than 0
// when the desktop has no default browser, or when the browser it started
// failed. The opener is never stopped by the program: on a desktop without
// an opener of its own it waits for the browser it started, and the browser
// outlives the program. Without xdg-open, Qt's desktop services are asked
// (they look for a browser themselves).
//
// GUI thread only.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QObject;

namespace platform {

// How an opening ended: whether the address was opened, and when not why
// (for the log).
using WebBrowserDone = std::function<void(bool opened, const QString& reason)>;

// Hands the address to the desktop's opener. True once the opener runs
// (whether a program then takes the address is the opener's business);
// false, with the reason in errorText when given, when it could not be
// started. Without xdg-open, Qt's desktop services are asked.
bool openAddress(const QUrl& url, QString* errorText = nullptr);

// Hands the http or https address to the desktop's opener. done is called
// once, from the event loop (never within this call): with true once the
// opener exited with 0 (which may be only when the browser it started
// ended), with false at once when no opener could be started or the address
// is no web address, and with false when the opener exited otherwise. It is
// not called once context has gone.
void openInWebBrowser(const QUrl& url, QObject* context, WebBrowserDone done);

} // namespace platform
