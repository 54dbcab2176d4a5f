// Named pages of the maker's link service, opened in the user's language.
#pragma once

#include <string>

// The host of the maker's link service.
extern const char* const kHelpLinkHost;

// "https://" + kHelpLinkHost + "/l/" + link name, then "?language=" and the
// language code of the loaded translation (KTXApplicationInformation::
// GetLanguageCode, "en" when untranslated) when that code is not empty. An
// empty link name gives an empty text. UTF-8 in and out.
std::string helpLinkUrl(const std::string& linkName);

// Hands the address of helpLinkUrl to the system to open (in the browser).
// An empty link name does nothing.
void openHelpLink(const std::string& linkName);
