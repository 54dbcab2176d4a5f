// The web module's pages (gui/WebPages.h): QtWebEngine's view, profile and
// page, and the web channel. This folder is the only code of the program
// that links QtWebEngine: the module (WebModule.cpp) wraps it, and nothing
// here uses the program's other libraries, so that the module holds only
// what it is made of.
#pragma once

#include "gui/WebPages.h"

#include <QWebEnginePage>

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

// A page whose console messages and clicked links go where the options say.
class KTXWebEnginePage : public QWebEnginePage
{
public:
    KTXWebEnginePage(QWebEngineProfile* profile, const KTXWebPageOptions& options);

    // With a link handler, a clicked link is refused and handed to it; every
    // other navigation (typed, form submission, back and forward, reload,
    // other) is accepted, in any frame.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;

private:
    const KTXWebPageOptions mOptions;
};

class KTXWebEngineWebPage : public KTXWebPage
{
public:
    explicit KTXWebEngineWebPage(const KTXWebPageOptions& options);
    ~KTXWebEngineWebPage() override;
    KTXWebEngineWebPage(const KTXWebEngineWebPage&) = delete;
    KTXWebEngineWebPage& operator=(const KTXWebEngineWebPage&) = delete;

    QWidget* view() const override;
    void load(const QUrl& url) override;
    void setHtml(const QString& html) override;
    QUrl url() const override;
    void offer(const QString& name, QObject* object) override;
    void runJavaScript(const QString& script, const std::function<void(const QVariant&)>& done) override;

private:
    QWebEngineView* mView;
    QWebEngineProfile* mProfile;
    KTXWebEnginePage* mPage;
    QWebChannel* mChannel = nullptr; // child of the page
};
