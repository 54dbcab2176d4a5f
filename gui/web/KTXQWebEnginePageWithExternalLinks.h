// A web page whose clicked links open in the system browser instead of in
// the page: the software-update window shows its release notes with it.
// Lives in the library gui_web, so that only its users link QtWebEngine.
#pragma once

#include <QWebEnginePage>

class KTXQWebEnginePageWithExternalLinks : public QWebEnginePage
{
    Q_OBJECT

public:
    using QWebEnginePage::QWebEnginePage;

protected:
    // A clicked link is refused, so the page stays where it is; an http or
    // https link is handed to the system (QDesktopServices::openUrl), any
    // other scheme is only logged: the page is downloaded, and a file or
    // custom-scheme link must not reach the system opener. Every other
    // navigation (typed, form submission, back and forward, reload, other)
    // is accepted, in any frame.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};
