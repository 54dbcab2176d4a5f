// The hidden web pages that speak the services' sockets: a view that is
// never shown, an off-the-record profile, a page on it and the web channel
// through which the page reaches the program.
//
// The page keeps its console to itself: every console message (the page's
// own and the browser's, such as a socket that could not be opened, with
// its whole address) goes to the program's debug log, never to standard
// error, with the page's secrets and every "token" of an address masked.
//
// A socket that keeps failing repeats its messages for as long as it tries
// again, each time with other values in its address. A message like one
// written in the last minute (the same level, source and text, the values
// of address items aside) is therefore counted instead of written again;
// the count is written with the next such message after the minute, or
// when the page goes.
#pragma once

#include "foundation/RepeatedLines.h"

#include <QString>
#include <QStringList>
#include <QWebEnginePage>

class QObject;
class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

// The page of a hidden view: its console messages go to the debug log.
class KTXHiddenWebEnginePage : public QWebEnginePage
{
    Q_OBJECT

public:
    KTXHiddenWebEnginePage(QWebEngineProfile* profile, const QString& logName);
    ~KTXHiddenWebEnginePage() override;

    // Texts never to be logged as they are (tokens, keys): each is replaced
    // by "***" wherever it shows, as typed or percent-encoded.
    void setSecrets(const QStringList& secrets) { mSecrets = secrets; }
    // The text with the secrets and the values of "token", "access_token",
    // "apiKey" and "appKey" address items replaced by "***".
    QString masked(const QString& text) const;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;

private:
    void logRepeats(const KTXRepeatedLines::Written& written, qint64 seconds);

    const QString mLogName;
    QStringList mSecrets;
    KTXRepeatedLines mLines; // alike: the same message but for the values of address items
};

// Makes the view (no parent, never shown, named "mWebEngineView"), an
// off-the-record profile (no name, no parent) and a page on that profile
// (no parent), set as the view's page; its console messages are logged
// under the log name ("Streamlabs socket page") with the secrets masked.
void KTXMakeHiddenWebPage(QWebEngineView*& view, QWebEngineProfile*& profile, QWebEnginePage*& page,
                          const QString& logName, const QStringList& secrets);

// A web channel (child of the page) that offers the object to the page's
// scripts under the name, set as the page's channel.
QWebChannel* KTXOfferToHiddenWebPage(QWebEnginePage* page, const QString& name, QObject* object);

// Takes the channel off the page and the page off the view, then deletes
// the channel, the page, the profile (after the page made with it) and the
// view, each if present; all four are null afterwards.
void KTXDestroyHiddenWebPage(QWebEngineView*& view, QWebEngineProfile*& profile, QWebEnginePage*& page,
                             QWebChannel*& channel);
