// Opens what a key names: "system.open" starts a program, opens a file or a
// folder with the desktop's opener, or opens an address; "system.website"
// opens an address in the browser or, with "openInBrowser" false, only
// requests it in the background.
//
// The path is the text the user typed: its first token (quoted or up to the
// first blank) is the program, file or address, the rest the arguments of a
// program. Programs start detached with an argument list, never through a
// shell (platform/ProgramStart.h). A background request runs on its own and
// ends at a time limit; the request keeper (KTXKeyRequestKeeper) holds it,
// so that it still goes out when the page and the action go meanwhile. A
// request that gets no answer is logged and shows the alert on the key
// while the key is still shown.
//
// GUI thread only. Both kinds may be steps of a multi-action routine.
#pragma once

#include "actions/KTXAction.h"

#include <QObject>
#include <QString>
#include <QStringList>

inline constexpr char kExecuteOpenUUID[] = "com.korvain.tessalypad.system.open";
inline constexpr char kExecuteWebsiteUUID[] = "com.korvain.tessalypad.system.website";

class KA_Execute : public QObject, public KTXAction
{
public:
    KA_Execute(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    ~KA_Execute() override;

    bool ProcessKeyDown() override;
    bool isConfigured() const override;
    bool canRunInRoutine() const override;
    // "path" (string, else empty) and "openInBrowser" (boolean, else true).
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    // --- What the open and website forms read and write ---------------------

    // Stores the text; for the website kind without its line feeds.
    void SetPath(const QString& path);
    // The whole stored text, as typed.
    QString GetFullPath() const { return mPath; }
    bool GetOpenInBrowser() const { return mOpenInBrowser; }
    void SetOpenInBrowser(bool openInBrowser) { mOpenInBrowser = openInBrowser; }

    // The first token of the stored text, quotes kept when quoted.
    QString GetPath() const;
    // The first token without its double quotes (the forms show it).
    QString GetUnquotedPath() const;
    // The first token of text without its double quotes.
    static QString UnquotePath(const QString& text);

    // --- The parts of a press -----------------------------------------------

    // The first token of text (see the header comment): after leading
    // blanks, a quoted token with both quotes (to the end of the text,
    // without the quote, when it is not closed), else up to the first blank.
    // rest receives the text after the token, trimmed (when given).
    static QString FirstToken(const QString& text, QString* rest = nullptr);
    // Starts the program the stored path names. False when it names no
    // program or the start failed; text then becomes the file URL of an
    // existing file or folder the path names (to be opened instead), else it
    // stays as it was.
    bool TryStartingProcess(QString& text);
    // Whether the first token is a bare name found in the folders of "PATH".
    bool IsFileInPathDirectories() const;
    // The arguments of an argument text, read as a command line is read on
    // the system the profiles come from: runs of blanks separate, double
    // quotes group (a closing quote may be missing), "" is an empty argument,
    // a backslash escapes a double quote, and 2n backslashes before a quote
    // give n.
    static QStringList SplitArguments(const QString& text);
    // Requests the path with an HTTP GET in the background and returns at
    // once; the answer is not looked at (an error is logged, and a request
    // without answer shows the alert on the key).
    void SendWebRequest();

private:
    QString mPath;
    bool mOpenInBrowser = true;
};
