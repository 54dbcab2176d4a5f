// The linked accounts in the settings store: one settings array per service
// ("settings_account_<service>"), one element per account holding its
// identity keys; the credentials lie in the credential store. Also the
// one-time import of the Twitter, Twitch and TipeeeStream accounts of older
// versions from their store (organisation "korvain", application
// "TessalyPad"), recorded by the flags "KVXDidImportOld<Service>AccountsKeys".
//
// Account lists hold accounts they do not own: the caller owns them.
#pragma once

#include "services/accounts/AccountAbstract.h"

#include <QList>

#include <string>

class QSettings;

typedef QList<AccountAbstract*> KTXAccountList;

// The settings array of a service ("" for a number that is no service).
std::string accountSettingsKey(AccountType type);

// A new, empty account of the array's class, owned by the caller; null for a
// key that is no account array.
AccountAbstract* createAccountForSettingsKey(const std::string& key);

// Empties the list (without deleting what it held) and fills it with one
// account per element of the array in the settings object, valid or not,
// sorted by display name (code-unit order).
void loadAccountsFromSettings(const std::string& key, QSettings* settings, KTXAccountList& list);

// Writes each account's credentials into the credential store, then the
// array from the list into the process-wide settings store, and saves the
// settings file. The array is rewritten whole: nothing an older array held
// stays behind. The file on the disk holds a whole array at every moment,
// the old one until the new one takes its place, so a kill at any moment
// of a save (a token refresh, while the keyring asks for its password)
// loses no account; an account whose credential could not be stored is
// listed all the same.
void saveAccountsToSettings(const std::string& key, const KTXAccountList& list);

// Loads the array from the process-wide store; for the three services of
// older versions, imports their accounts once while the array is empty, and
// once all three were handled, removes those three arrays from the old store
// (and its file when nothing else is left in it).
void loadAccountsWithMigration(const std::string& key, KTXAccountList& list);

bool isLegacyImportKey(const std::string& key);
bool didImportOldAccounts(const std::string& key);
void setDidImportOldAccounts(const std::string& key, bool didImport);
bool didImportAllOldAccounts();
