// The fixture of the chat and channel form tests: the property form tests'
// main window stand-in on a simulated keypad, and the real account manager,
// which links the accounts an earlier run stored (settings arrays, tokens in
// an in-memory secret store) against the local service peers when it starts:
// two Twitch accounts, one YouTube, one Mixer and one Twitter account.
#pragma once

#include "AccountMgrPeers.h"
#include "ActionFormsTestSupport.h"

#include "support/MemorySecretStore.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <string>

class AccountMgr;
class Form7;

namespace chatformstest {

inline constexpr char kPrefix[] = "com.korvain.tessalypad.";

// The seeded accounts: unique ids and the display names the combo lists.
inline const QString kTwitchTess = QStringLiteral("101"); // "Tess"
inline const QString kTwitchAnna = QStringLiteral("102"); // "Anna", listed first
inline const QString kYouTubeId = QStringLiteral("yuki@example.com");
inline const QString kMixerId = QStringLiteral("42");
inline const QString kTwitterId = QStringLiteral("77");

// The combo entries of each type, as the user sees them ("-" a separator).
QStringList twitchEntries();
QStringList youTubeEntries();
QStringList mixerEntries();
QStringList twitterEntries();

// A key record of "com.korvain.tessalypad.<suffix>" with settings.
std::string chatKey(const std::string& suffix, const std::string& settings = "{}", int state = 0);

class ChatFormsTest : public formstest::FormsTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Shows page "A" with the keys ("column,row" -> record).
    void showKeys(const std::map<std::string, std::string>& keys);
    // Opens the key's form; null when it is no Form7.
    Form7* form7(int column = 0, int row = 0);
    // The key's "Settings" in the saved manifest of page "A".
    nlohmann::json saved(int column = 0, int row = 0) const;

    // Seeds left out of the store (by type) for a test with fewer accounts.
    virtual bool seeds(AccountType) const { return true; }

    MemorySecretStore secrets;
    std::unique_ptr<accountmgrtest::ServicePeers> peers;
    AccountMgr* accounts = nullptr;
    int linked = 0;
};

} // namespace chatformstest
