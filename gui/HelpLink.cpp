/*
 * Builds the address of a help page from its link name and the current language, and opens it.
 */
#include "gui/HelpLink.h"

#include "foundation/KTXApplicationInformation.h"
#include "platform/WebBrowser.h"

#include <QUrl>

const char* const kHelpLinkHost = "link.korvain-systems.com";

std::string helpLinkUrl(const std::string& linkName)
{
    if (linkName.empty())
        return std::string();
    // The name goes in unescaped and must bring no query of its own: "manual" with "de" ends in
    // "/l/manual?language=de".
    std::string url = std::string("https://") + kHelpLinkHost + "/l/" + linkName;
    const std::string language = KTXApplicationInformation::GetLanguageCode();
    if (!language.empty())
        url += "?language=" + language;
    return url;
}

void openHelpLink(const std::string& linkName)
{
    if (linkName.empty())
        return;
    platform::openAddress(QUrl(QString::fromStdString(helpLinkUrl(linkName)), QUrl::TolerantMode));
}
