#include "services/base/KTXHiddenWebPage.h"

#include "foundation/DebugLog.h"

#include <QRegularExpression>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineView>

ORV_DBG_MODULE("KTXHiddenWebPage")

namespace {

// At most this many different messages are remembered; the oldest goes.
constexpr size_t kRememberedMessages = 32;

// The form of a console line without the values of address items (a
// socket's session id and cache-busting time change with every attempt).
QString repeatForm(const QString& line)
{
    static const QRegularExpression value(QStringLiteral("([?&][^=&#\\s\"']+=)[^&#\\s\"']*"));
    QString form = line;
    form.replace(value, QStringLiteral("\\1"));
    return form;
}

const char* levelWord(QWebEnginePage::JavaScriptConsoleMessageLevel level)
{
    switch (level) {
    case QWebEnginePage::InfoMessageLevel:
        return "info";
    case QWebEnginePage::WarningMessageLevel:
        return "warning";
    case QWebEnginePage::ErrorMessageLevel:
        return "error";
    }
    return "message";
}

} // namespace

KTXHiddenWebEnginePage::KTXHiddenWebEnginePage(QWebEngineProfile* profile, const QString& logName)
    : QWebEnginePage(profile), mLogName(logName),
      mLines(kRememberedMessages,
             [this](const KTXRepeatedLines::Written& written, qint64 seconds) { logRepeats(written, seconds); })
{
}

KTXHiddenWebEnginePage::~KTXHiddenWebEnginePage()
{
    mLines.end();
}

void KTXHiddenWebEnginePage::logRepeats(const KTXRepeatedLines::Written& written, qint64 seconds)
{
    KTXLOG("%s console: %d more like this in %lld s: %s", mLogName.toUtf8().constData(), written.repeats,
           static_cast<long long>(seconds), written.line.c_str());
}

QString KTXHiddenWebEnginePage::masked(const QString& text) const
{
    QString result = text;
    for (const QString& secret : mSecrets) {
        if (secret.isEmpty())
            continue;
        // As typed, as a script's encodeURIComponent writes it, and with
        // every reserved character escaped.
        const QString forms[] = {
            secret,
            QString::fromLatin1(QUrl::toPercentEncoding(secret, "!'()*")),
            QString::fromLatin1(QUrl::toPercentEncoding(secret)),
        };
        for (const QString& form : forms)
            result.replace(form, QStringLiteral("***"), Qt::CaseInsensitive);
    }
    static const QRegularExpression item(
        QStringLiteral("((?:^|[?&#\\s\"'])(?:token|access_token|apiKey|appKey)=)[^&#\\s\"']*"),
        QRegularExpression::CaseInsensitiveOption);
    result.replace(item, QStringLiteral("\\1***"));
    return result;
}

void KTXHiddenWebEnginePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                                      int lineNumber, const QString& sourceID)
{
    // One pass: a percent-encoded address holds texts such as "%3A".
    const QString line =
        QStringLiteral("%1 (%2:%3): %4")
            .arg(QLatin1String(levelWord(level)), masked(sourceID), QString::number(lineNumber), masked(message));
    // Alike: the same message but for the values of address items.
    if (!mLines.admit(repeatForm(line).toStdString(), line.toStdString()))
        return;
    KTXLOG("%s console %s", mLogName.toUtf8().constData(), line.toUtf8().constData());
}

void KTXMakeHiddenWebPage(QWebEngineView*& view, QWebEngineProfile*& profile, QWebEnginePage*& page,
                          const QString& logName, const QStringList& secrets)
{
    view = new QWebEngineView();
    profile = new QWebEngineProfile(); // no storage name: off the record
    auto* hidden = new KTXHiddenWebEnginePage(profile, logName);
    hidden->setSecrets(secrets);
    page = hidden;
    view->setPage(page);
    view->setObjectName(QStringLiteral("mWebEngineView"));
}

QWebChannel* KTXOfferToHiddenWebPage(QWebEnginePage* page, const QString& name, QObject* object)
{
    auto* channel = new QWebChannel(page);
    channel->registerObject(name, object);
    page->setWebChannel(channel);
    return channel;
}

void KTXDestroyHiddenWebPage(QWebEngineView*& view, QWebEngineProfile*& profile, QWebEnginePage*& page,
                             QWebChannel*& channel)
{
    if (view) {
        if (view->page())
            view->page()->setWebChannel(nullptr);
        view->setPage(nullptr);
    }
    delete channel;
    channel = nullptr;
    delete page;
    page = nullptr;
    delete profile;
    profile = nullptr;
    if (view) {
        view->close();
        delete view;
        view = nullptr;
    }
}
