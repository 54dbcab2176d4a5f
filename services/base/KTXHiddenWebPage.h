// The hidden web pages that speak the services' sockets: a view that is
// never shown, named "mWebEngineView", on an off-the-record profile, whose
// scripts reach the program through the page's web channel
// (gui/WebPages.h; the first one loads the web module).
//
// The page keeps its console to itself: every console message (the page's
// own and the browser's, such as a socket that could not be opened, with
// its whole address) goes to the program's debug log, never to standard
// error (the log's copy there leaves it out), with the page's secrets and
// every "token" of an address masked.
//
// A socket that keeps failing repeats its messages for as long as it tries
// again, each time with other values in its address. A message like one
// written in the last minute (the same level, source and text, the values
// of address items aside) is therefore counted instead of written again;
// the count is written with the next such message after the minute, or
// when the page goes.
#pragma once

#include "foundation/RepeatedLines.h"
#include "gui/WebPages.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The console of a hidden page, as above.
class KTXHiddenPageConsole
{
public:
    KTXHiddenPageConsole(const QString& logName, const QStringList& secrets);
    // Writes the counts not written yet.
    ~KTXHiddenPageConsole();
    KTXHiddenPageConsole(const KTXHiddenPageConsole&) = delete;
    KTXHiddenPageConsole& operator=(const KTXHiddenPageConsole&) = delete;

    // A console message; level as QWebEnginePage numbers it (0 info,
    // 1 warning, 2 error).
    void message(int level, const QString& message, int lineNumber, const QString& sourceId);
    // The text with the secrets and the values of "token", "access_token",
    // "apiKey" and "appKey" address items replaced by "***".
    QString masked(const QString& text) const;

private:
    void logRepeats(const KTXRepeatedLines::Written& written, qint64 seconds);

    const QString mLogName;
    const QStringList mSecrets;
    KTXRepeatedLines mLines; // alike: the same message but for the values of address items
};

// A hidden page whose console messages are logged under logName ("Streamlabs
// socket page") with the secrets (tokens, keys) masked wherever they show,
// as typed or percent-encoded, and whose loads end in loadFinished (see
// KTXWebPageOptions); null (logged) when the web module cannot be loaded.
std::unique_ptr<KTXWebPage> KTXMakeHiddenWebPage(const QString& logName, const QStringList& secrets,
                                                 const std::function<void(bool ok)>& loadFinished);
