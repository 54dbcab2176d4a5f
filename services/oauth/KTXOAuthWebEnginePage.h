// The page of the sign-in window: refuses and reports every navigation that
// starts with the redirect prefix, and opens popups for pages that ask for a
// new window.
#pragma once

#include <QList>
#include <QWebEnginePage>

class KTXOAuthWebWindow;

class KTXOAuthWebEnginePage : public QWebEnginePage
{
    Q_OBJECT

public:
    KTXOAuthWebEnginePage(QWebEngineProfile* profile, const QString& redirectPrefix);
    ~KTXOAuthWebEnginePage() override;

    QList<KTXOAuthWebWindow*> popups() const;

signals:
    void callbackCatched(QString inURLString);

public slots:
    void onCreatedWindowClosed();
    void onWindowCloseRequested();
    void onAuthWindowCallbackCalled(QString inURLString);

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    void release(KTXOAuthWebWindow* popup);

    QString mRedirectPrefix;
    QList<KTXOAuthWebWindow*> mPopups;
};
