/*
 * Turns a key press into a started program, an opened file or address, or a background request.
 * ProcessKeyDown chooses the way: the website kind with the browser switched off goes to
 * SendWebRequest, everything else first goes through TryStartingProcess, which splits the stored
 * text with FirstToken and SplitArguments. When no program starts, the text, perhaps rewritten to
 * a file URL by then, is sorted by its form and handed to openUrl. The stored path and the browser
 * flag are the state behind all of this.
 */
#include "actions/KA_Execute.h"

#include "actions/KA_ExecuteTesting.h"
#include "actions/KTXKeyRequestKeeper.h"
#include "foundation/DebugLog.h"
#include "foundation/orv/OrvFile.h"
#include "platform/ProgramStart.h"
#include "platform/WebBrowser.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

ORV_DBG_MODULE("KA_Execute")

namespace {

constexpr int kDefaultWebRequestTimeoutMs = 30000;
// SendWebRequest reads this for each request, so a change affects later requests and not those
// already sent.
int gWebRequestTimeoutMs = kDefaultWebRequestTimeoutMs;

// Space and tab alone separate tokens and arguments. A line feed stays part of a token, although
// trimmed() strips it at the ends of a text.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Drops inner quotes as well as the outer pair: a"b"c becomes abc.
QString withoutQuotes(QString text)
{
    return text.remove(QLatin1Char('"'));
}

bool openUrl(const QUrl& url)
{
    if (!url.isValid())
        return false;
    QString problem;
    if (platform::openAddress(url, &problem))
        return true;
    if (!problem.isEmpty())
        KTXLOG("execute: %s", problem.toUtf8().constData());
    return false;
}

// Whether the text is an address with a scheme of its own, also one without
// "//" ("mailto:", "magnet:?", "spotify:track:"): a letter, then letters,
// digits, "+", "-" or "." up to the first ":". Not a host name with a port
// ("localhost:8080", "example.com:8080/status": digits up to the end or the
// path) and not a drive letter ("C:\Tools\x.exe": no scheme has one letter).
bool hasOwnScheme(const QString& text)
{
    const int colon = text.indexOf(QLatin1Char(':'));
    // No colon gives -1 and a leading colon gives 0, so this one test covers both of them besides
    // the drive letter with its colon at 1.
    if (colon < 2)
        return false;
    auto isAsciiLetter = [](QChar c) {
        // Compared by ASCII ranges, because QChar::isLetter would also accept accented letters,
        // which a scheme cannot contain.
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    };
    if (!isAsciiLetter(text[0]))
        return false;
    for (int i = 1; i < colon; ++i) {
        const QChar c = text[i];
        if (!isAsciiLetter(c) && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && c != QLatin1Char('+') &&
            c != QLatin1Char('-') && c != QLatin1Char('.'))
            return false;
    }
    int end = colon + 1;
    while (end < text.size() && text[end] >= QLatin1Char('0') && text[end] <= QLatin1Char('9'))
        ++end;
    // In "localhost:8080" the digits run from 10 to the end of the text at 14, so they are a port.
    // In "spotify:track:1" no digit follows the first colon, end stays at colon + 1, and the
    // scheme counts.
    const bool port = end > colon + 1 && (end == text.size() || text[end] == QLatin1Char('/') ||
                                          text[end] == QLatin1Char('?') || text[end] == QLatin1Char('#'));
    return !port;
}

} // namespace

void KA_Execute_SetWebRequestTimeoutForTesting(int milliseconds)
{
    gWebRequestTimeoutMs = milliseconds > 0 ? milliseconds : kDefaultWebRequestTimeoutMs;
}

KA_Execute::KA_Execute(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record)
{
}

KA_Execute::~KA_Execute() = default;

bool KA_Execute::isConfigured() const
{
    return !mPath.isEmpty();
}

bool KA_Execute::canRunInRoutine() const
{
    return true;
}

void KA_Execute::setSettings(const nlohmann::json& settings)
{
    // Both fields return to their defaults first, so settings that lack a field, or are no object,
    // keep nothing of the earlier ones.
    mPath.clear();
    mOpenInBrowser = true;
    if (!settings.is_object())
        return;
    const auto path = settings.find("path");
    // The type is checked first because get<std::string>() throws on a value of another type.
    if (path != settings.end() && path->is_string())
        mPath = QString::fromStdString(path->get<std::string>());
    const auto browser = settings.find("openInBrowser");
    if (browser != settings.end() && browser->is_boolean())
        mOpenInBrowser = browser->get<bool>();
}

nlohmann::json KA_Execute::getSettings() const
{
    return nlohmann::json{{"path", mPath.toStdString()}, {"openInBrowser", mOpenInBrowser}};
}

void KA_Execute::SetPath(const QString& path)
{
    mPath = path;
    if (GetUUID() == kExecuteWebsiteUUID)
        mPath.remove(QLatin1Char('\n'));
}

// For "/opt/My App/run" -x the token is "/opt/My App/run" with its quotes and rest is -x; for
// run.sh a b they are run.sh and a b. Empty or blank text gives an empty token and an empty rest.
QString KA_Execute::FirstToken(const QString& text, QString* rest)
{
    const int length = text.size();
    int start = 0;
    while (start < length && isBlank(text[start]))
        ++start;
    QString token;
    // Starting at the end of the text makes an unclosed quote take everything and leave an empty
    // rest; the other two branches set their own end.
    int end = length;
    if (start < length && text[start] == QLatin1Char('"')) {
        // Blanks right after the opening quote are dropped, while those before the closing quote
        // stay in the token.
        int from = start + 1;
        while (from < length && isBlank(text[from]))
            ++from;
        const int close = text.indexOf(QLatin1Char('"'), from);
        if (close < 0) {
            token = text.mid(from);
        } else {
            token = QLatin1Char('"') + text.mid(from, close - from) + QLatin1Char('"');
            // The token ends at the closing quote even when no blank follows: "a"b gives "a" and
            // the rest b.
            end = close + 1;
        }
    } else {
        end = start;
        while (end < length && !isBlank(text[end]))
            ++end;
        token = text.mid(start, end - start);
    }
    if (rest)
        *rest = text.mid(end).trimmed();
    return token;
}

QString KA_Execute::GetPath() const
{
    return FirstToken(mPath);
}

QString KA_Execute::GetUnquotedPath() const
{
    return withoutQuotes(GetPath());
}

QString KA_Execute::UnquotePath(const QString& text)
{
    return withoutQuotes(FirstToken(text));
}

bool KA_Execute::IsFileInPathDirectories() const
{
    const QString name = GetUnquotedPath();
    // A slash makes the text a place in the file system and not a name to look up, so for such
    // text TryStartingProcess depends on OrvFile_Exists.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return false;
    if (qEnvironmentVariableIsEmpty("PATH")) {
        KTXLOG("Search for path in directories specified by PATH environment variable failed. (Probably the buffer "
               "size is not large enough)");
        return false;
    }
    return !platform::findProgram(name).isEmpty();
}

// current collects the argument being read, inQuotes turns blanks into ordinary characters, and
// inArgument tells an empty argument from none at all. The text a "b c" "" gives three arguments:
// a, then b c, then an empty one.
QStringList KA_Execute::SplitArguments(const QString& text)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool inQuotes = false;
    const int length = text.size();
    for (int i = 0; i < length; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\')) {
            // The whole run is counted first because its meaning depends on what follows: before a
            // quote the backslashes pair up, elsewhere they are literal, so C:\dir keeps its one.
            int count = 0;
            while (i + count < length && text[i + count] == QLatin1Char('\\'))
                ++count;
            inArgument = true;
            if (i + count < length && text[i + count] == QLatin1Char('"')) {
                // Three backslashes and a quote give one backslash (3 / 2) and, as 3 is odd, a
                // literal quote. Two and a quote give one backslash, and that quote then opens or
                // closes a group.
                current += QString(count / 2, QLatin1Char('\\'));
                if (count % 2) {
                    current += QLatin1Char('"');
                    i += count; // past the escaped quote
                } else {
                    i += count - 1; // the quote is read next
                }
            } else {
                current += QString(count, QLatin1Char('\\'));
                i += count - 1;
            }
        } else if (c == QLatin1Char('"')) {
            inArgument = true;
            // A doubled quote within a group is one literal quote and the group stays open: "a""b"
            // gives the single argument a"b.
            if (inQuotes && i + 1 < length && text[i + 1] == QLatin1Char('"')) {
                current += QLatin1Char('"');
                ++i;
            } else {
                inQuotes = !inQuotes;
            }
        } else if (isBlank(c) && !inQuotes) {
            // A run of blanks ends an argument just once, since inArgument stays false until
            // another character begins the next one.
            if (inArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // The last argument has no blank behind it to end it, so it is added here, also when its group
    // was never closed.
    if (inArgument)
        arguments.append(current);
    return arguments;
}

bool KA_Execute::TryStartingProcess(QString& text)
{
    if (mPath.isEmpty())
        return false;
    QString argumentText;
    const QString token = FirstToken(mPath, &argumentText);
    const QString plain = withoutQuotes(token);
    // An address with "://" is normally neither an existing file nor a bare name, so it leaves
    // here with text untouched and ProcessKeyDown opens it as an address.
    if (plain.isEmpty() || (!OrvFile_Exists(plain.toStdString()) && !IsFileInPathDirectories()))
        return false;

    const QFileInfo info(plain);
    // What exists may still be no program, such as a document or a folder; then the file URL below
    // is what remains to be opened.
    const QString program = platform::findProgram(plain);
    if (!program.isEmpty()) {
        const QStringList arguments = SplitArguments(argumentText);
        // A bare name's folder is the current one.
        const QString workingDirectory = info.absoluteDir().absolutePath();
        QString error;
        if (platform::startProgramDetached(program, arguments, workingDirectory, &error)) {
            KTXLOG("execute: %s", text.toUtf8().constData());
            ShowResultOnKey(false);
            return true;
        }
        KTXLOG("execute failed on first try: %s", error.toUtf8().constData());
    } else {
        KTXLOG("execute failed on first try: %s is no program", plain.toUtf8().constData());
    }
    // A program that failed to start also comes here and is then offered to the desktop's opener.
    // Full encoding keeps a "#" in a file name from being read as the start of a fragment.
    if (info.exists())
        text = QUrl::fromLocalFile(QDir::cleanPath(info.absoluteFilePath())).toString(QUrl::FullyEncoded);
    return false;
}

bool KA_Execute::ProcessKeyDown()
{
    if (!isConfigured())
        return false;
    // The true returned here means only that the request was handed over; a failure comes later,
    // through the callback in SendWebRequest.
    if (GetUUID() == kExecuteWebsiteUUID && !mOpenInBrowser) {
        SendWebRequest();
        return true;
    }
    // A copy, so that TryStartingProcess can rewrite it without changing the stored path.
    QString text = mPath;
    if (TryStartingProcess(text))
        return true;

    KTXLOG("execute: %s", text.toUtf8().constData());
    bool opened = false;
    // The file URL that TryStartingProcess may have put into text contains "://" too, so a file or
    // folder to be opened takes this branch and not the one for a leading slash.
    if (text.contains(QLatin1String("://"))) {
        opened = openUrl(QUrl(text, QUrl::TolerantMode));
    } else if (text.trimmed().startsWith(QLatin1Char('/'))) {
        // A path that names nothing is no web address.
        KTXLOG("execute: no such file or program: %s", text.toUtf8().constData());
    } else if (hasOwnScheme(text.trimmed())) {
        opened = openUrl(QUrl(text.trimmed(), QUrl::TolerantMode));
    } else {
        // The desktop's opener reports success as soon as it starts, so the
        // text as typed cannot be tried first: without a scheme it is a web
        // address.
        opened = openUrl(QUrl(QStringLiteral("http://") + text.trimmed(), QUrl::TolerantMode));
    }
    if (!opened)
        ShowResultOnKey(true);
    return opened;
}

void KA_Execute::SendWebRequest()
{
    QNetworkRequest request(QUrl(mPath, QUrl::TolerantMode));
    request.setTransferTimeout(gWebRequestTimeoutMs);
    // The keeper, not the action, holds the request: the page may go (and
    // take the action with it) before the host has even let it in.
    KTXKeyRequestKeeper::GetInstance()->Get(request, this, [](QNetworkReply& reply) {
        // The result tells the keeper whether the request counts as failed. A 404 is an error to
        // Qt but carries a status code, so it is logged and gives false; a refused connection
        // carries none and gives true.
        if (reply.error() == QNetworkReply::NoError)
            return false;
        KTXLOG("web request failed: %s: %s", reply.url().toString().toUtf8().constData(),
               reply.errorString().toUtf8().constData());
        // What the server answered is not looked at; only a request that
        // got no answer (refused, unreachable, out of time) failed.
        return !reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    });
}
