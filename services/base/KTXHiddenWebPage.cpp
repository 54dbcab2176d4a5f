#include "services/base/KTXHiddenWebPage.h"

#include "foundation/DebugLog.h"
#include "foundation/DebugLogOffStderr.h"

#include <QRegularExpression>
#include <QUrl>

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

const char* levelWord(int level)
{
    switch (level) {
    case 0:
        return "info";
    case 1:
        return "warning";
    case 2:
        return "error";
    }
    return "message";
}

} // namespace

KTXHiddenPageConsole::KTXHiddenPageConsole(const QString& logName, const QStringList& secrets)
    : mLogName(logName), mSecrets(secrets),
      mLines(kRememberedMessages,
             [this](const KTXRepeatedLines::Written& written, qint64 seconds) { logRepeats(written, seconds); })
{
}

KTXHiddenPageConsole::~KTXHiddenPageConsole()
{
    mLines.end();
}

void KTXHiddenPageConsole::logRepeats(const KTXRepeatedLines::Written& written, qint64 seconds)
{
    KTXLOG_OFF_STDERR("%s console: %d more like this in %lld s: %s", mLogName.toUtf8().constData(), written.repeats,
                      static_cast<long long>(seconds), written.line.c_str());
}

QString KTXHiddenPageConsole::masked(const QString& text) const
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

void KTXHiddenPageConsole::message(int level, const QString& message, int lineNumber, const QString& sourceID)
{
    // One pass: a percent-encoded address holds texts such as "%3A".
    const QString line =
        QStringLiteral("%1 (%2:%3): %4")
            .arg(QLatin1String(levelWord(level)), masked(sourceID), QString::number(lineNumber), masked(message));
    // Alike: the same message but for the values of address items.
    if (!mLines.admit(repeatForm(line).toStdString(), line.toStdString()))
        return;
    KTXLOG_OFF_STDERR("%s console %s", mLogName.toUtf8().constData(), line.toUtf8().constData());
}

std::unique_ptr<KTXWebPage> KTXMakeHiddenWebPage(const QString& logName, const QStringList& secrets,
                                                 const std::function<void(bool ok)>& loadFinished)
{
    // The console goes with the page (the options, which hold it, go with
    // the page), and writes its counts then.
    const auto console = std::make_shared<KTXHiddenPageConsole>(logName, secrets);
    KTXWebPageOptions options;
    options.objectName = QStringLiteral("mWebEngineView");
    options.consoleMessage = [console](int level, const QString& message, int lineNumber, const QString& sourceId) {
        console->message(level, message, lineNumber, sourceId);
    };
    options.loadFinished = loadFinished;
    return KTXMakeWebPage(options);
}
