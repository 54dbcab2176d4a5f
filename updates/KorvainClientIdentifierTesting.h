// Test seam of KorvainClientIdentifier.
#pragma once

#include <QUrl>

#include <optional>

// The link service address of identifiers made from now on, in place of the
// build configuration's: https, or http to a loopback address (a local test
// server). Any other address, and an empty one, leaves reports off.
// nullopt brings the build configuration's address back.
void KorvainClientIdentifier_SetLinkServiceUrlForTesting(std::optional<QUrl> url);
