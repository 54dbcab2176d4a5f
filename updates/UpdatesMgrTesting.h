// Test seams of UpdatesMgr; the program never calls these.
#pragma once

#include <QByteArray>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>

namespace platform {
class InstallerLauncher;
}

// The update document's address in place of the build configuration's,
// from the next check on. While it is set, plain http to a loopback address
// (a local test server) is taken for the document, the package and the
// release notes as well as https. nullopt brings the build's address back.
void UpdatesMgr_SetUpdateUrlForTesting(std::optional<QUrl> url);

// The packages' public key (base64 of the 32-byte Ed25519 key) in place of
// the build configuration's; nullopt brings the build's key back.
void UpdatesMgr_SetPublicKeyForTesting(std::optional<QByteArray> base64Key);

// The size limit of downloads started from now on, in place of 512 MiB;
// nullopt brings the default back.
void UpdatesMgr_SetSizeLimitForTesting(std::optional<qint64> bytes);

// The launcher that takes verified packages (not owned; null: the
// system's).
void UpdatesMgr_SetInstallerLauncherForTesting(platform::InstallerLauncher* launcher);

// What quitting the application does (empty: QCoreApplication::quit).
void UpdatesMgr_SetQuitForTesting(std::function<void()> quit);

// The version that offers are compared with and the dialogs name, in place
// of the program's own; nullopt brings the program's back.
void UpdatesMgr_SetCurrentVersionForTesting(std::optional<std::string> version);
