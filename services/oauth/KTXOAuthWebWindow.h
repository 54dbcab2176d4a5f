// The sign-in window: an embedded browser on an off-the-record profile whose
// cookies are deleted, so that every sign-in starts anew. Its page never
// loads the service's redirect URI: a navigation that starts with the
// redirect prefix is refused and reported through callbackCalled 100 ms
// later. Links that open a new window open a popup of 600 x 500 on the same
// profile; a redirect caught there reaches this window.
#pragma once

#include <QDialog>
#include <QSize>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

class KTXOAuthWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

// Sets "Accept-Language" to the program's language code on every request.
class KTXWEURI : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    explicit KTXWEURI(QObject* parent = nullptr);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    QByteArray mLanguageCode;
};

class KTXOAuthWebWindow : public QDialog
{
    Q_OBJECT

public:
    KTXOAuthWebWindow(const QSize& size, const QUrl& url, const QString& redirectPrefix);
    // A popup on its opener's profile (QtWebEngine opens a new window only on
    // the profile of the page that asks for it).
    KTXOAuthWebWindow(const QSize& size, const QString& redirectPrefix, QWebEngineProfile* openerProfile);
    ~KTXOAuthWebWindow() override;

    KTXOAuthWebEnginePage* page() const;
    QWebEngineView* view() const;
    QWebEngineProfile* profile() const;

signals:
    void windowClosed();
    void callbackCalled(QString inURLString);

public slots:
    void onCallbackCatched(QString inURLString);
    void onCallbackCatchedSafe();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setUp(const QSize& size, const QString& redirectPrefix);

    QWebEngineProfile* mProfile = nullptr;
    bool mOwnsProfile = false;
    KTXWEURI* mInterceptor = nullptr;
    KTXOAuthWebEnginePage* mPage = nullptr;
    QWebEngineView* mView = nullptr;
    QString mCaughtUrl;
};
