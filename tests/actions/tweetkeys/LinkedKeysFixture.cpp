/*
 * Runs the key suites against the real account manager while the test controls what surrounds it:
 * secrets live in a map, the time comes from a member, and relinks pass through a directory that
 * notes them. SetUp puts these replacements in place before the base fixture starts, and TearDown
 * takes them away again. In between, a test stores accounts, starts the manager and shows a page
 * of keys. The picture helpers then judge the keys by the image transfers the simulated keypad
 * recorded and by the model's cached pictures.
 */
#include "LinkedKeysFixture.h"

#include "actions/KTXActionsGridViewModel.h"
#include "foundation/Settings.h"
#include "foundation/SettingsTesting.h"
#include "gui/PixmapOverlay.h"
#include "gui/ResourceImages.h"
#include "services/accounts/KTXAccountStorage.h"
#include "services/base/KTXServiceInstance.h"
#include "services/credentials/KTXCredentialStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

#include <memory>

namespace linkedkeystest {

namespace {

// The temporary QSettings serves only to learn the file's path. Running at both ends of a test
// keeps settings left by an aborted run out of the next one.
void removeSettingsFile()
{
    Settings_DiscardStoreForTesting();
    QFile::remove(
        QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
            .fileName());
}

} // namespace

// Replaces an earlier secret under the same key. The three methods hold one mutex for their whole
// access to the map, so calls from different threads cannot overlap.
SecretStore::Result MemoryStore::write(const QString& key, const QByteArray& secret)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mSecrets.insert(key, secret);
    Result result;
    result.status = SecretOk;
    return result;
}

SecretStore::Result MemoryStore::read(const QString& key)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Result result;
    // The status tells a missing key from a stored empty secret, since both give empty data.
    result.status = mSecrets.contains(key) ? SecretOk : SecretNotFound;
    result.data = mSecrets.value(key);
    return result;
}

SecretStore::Result MemoryStore::remove(const QString& key)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Result result;
    result.status = mSecrets.remove(key) > 0 ? SecretOk : SecretNotFound;
    return result;
}

AccountAbstract* RecordingDirectory::FindAccount(AccountType type, const QString& uniqueId) const
{
    // The manager is asked for anew on each call because tests delete and recreate it; a kept
    // pointer would dangle.
    return AccountMgr::instance()->FindAccount(type, uniqueId);
}

KTXServiceInstance* RecordingDirectory::FindServiceInstance(AccountType type, const QString& uniqueId) const
{
    return AccountMgr::instance()->FindServiceInstance(type, uniqueId);
}

QList<AccountAbstract*> RecordingDirectory::GetAccountsOfType(AccountType type) const
{
    return AccountMgr::instance()->GetAccountsOfType(type);
}

void RecordingDirectory::DoLinkNewAccount(AccountType type, const QVariant& lastQuery, const QString& uniqueId,
                                          AccountAbstract* account)
{
    // Recorded before the flag is looked at, so a test that turns forwarding off still sees the
    // request.
    relinks.append({true, type, lastQuery, uniqueId});
    if (forwardFreshLinks)
        AccountMgr::instance()->DoLinkNewAccount(type, lastQuery, uniqueId, account);
}

void RecordingDirectory::DoRelinkAccount(AccountType type, const QVariant& lastQuery, const QString& uniqueId,
                                         AccountAbstract* account)
{
    relinks.append({false, type, lastQuery, uniqueId});
    AccountMgr::instance()->DoRelinkAccount(type, lastQuery, uniqueId, account);
}

QMetaObject::Connection
RecordingDirectory::watchAccountUpdates(QObject* context, std::function<void(AccountType, const QString&)> changed)
{
    // The direct connection runs the callback inside the signal's emission, before the emitter
    // continues. It ends when the context is destroyed.
    return QObject::connect(
        AccountMgr::instance(), &AccountMgr::didUpdateAccounts, context,
        [changed](AccountType type, QString uniqueId, QString, bool) { changed(type, uniqueId); },
        Qt::DirectConnection);
}

void LinkedKeysTest::SetUp()
{
    removeSettingsFile();
    SecretStore_SetForTesting(&secrets);
    KTXCredentialStore_ResetAvailabilityForTesting();
    // The lambda reads the member at each call, so a test that moves the clock affects the very
    // next gap check.
    KTXServiceActionSupport::SetClockForTesting([this] { return clock; });
    KTXServiceActionSupport::SetDirectoryForTesting([this] { return &directory; });
    routinestest::PadTest::SetUp();
}

void LinkedKeysTest::TearDown()
{
    // The keys go first: their destructors still look their instances up.
    if (model)
        model->SetDisplayedProfile("", true);
    AccountMgr::DeleteInstance();
    accounts = nullptr;
    // Carries out pending deleteLater calls now, while the directory, clock and secret store are
    // still installed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    KTXServiceActionSupport::SetDirectoryForTesting({});
    KTXServiceActionSupport::SetClockForTesting({});
    routinestest::PadTest::TearDown();
    SecretStore_SetForTesting(nullptr);
    KTXCredentialStore_ResetAvailabilityForTesting();
    removeSettingsFile();
}

void LinkedKeysTest::storeAccounts(AccountType type, const QList<KTXAccountsSettingsMap>& maps)
{
    const std::string key = accountSettingsKey(type);
    // The list holds bare pointers, so this vector must keep the accounts alive until they have
    // been saved.
    std::vector<std::unique_ptr<AccountAbstract>> owned;
    KTXAccountList list;
    for (const KTXAccountsSettingsMap& map : maps) {
        owned.emplace_back(createAccountForSettingsKey(key));
        owned.back()->loadFromMap(map);
        list << owned.back().get();
    }
    saveAccountsToSettings(key, list);
}

bool LinkedKeysTest::startAccounts(int linked)
{
    accounts = AccountMgr::instance();
    // Counts every account update from here on, whatever its type. The counter is not reset, so a
    // second start in one test must zero it first: left at 1, startAccounts(1) would be satisfied
    // at once.
    QObject::connect(accounts, &AccountMgr::didUpdateAccounts, accounts,
                     [this](AccountType, QString, QString, bool) { ++linkedUpdates; });
    return waitFor([&] { return linkedUpdates >= linked; }, 20000);
}

KTXServiceInstance* LinkedKeysTest::instanceOf(AccountType type, const QString& uniqueId) const
{
    return AccountMgr::instance()->FindServiceInstance(type, uniqueId);
}

qint64 LinkedKeysTest::stampOf(AccountType type, const QString& uniqueId) const
{
    return KTXServiceActionSupport::stampOf(instanceOf(type, uniqueId));
}

void LinkedKeysTest::setStamp(AccountType type, const QString& uniqueId, qint64 stamp)
{
    // Without a linked instance this does nothing and reports nothing.
    if (KTXServiceInstance* instance = instanceOf(type, uniqueId))
        instance->setProperty("timestamp", QVariant::fromValue<long long>(stamp));
}

void LinkedKeysTest::showKeys(const std::map<std::string, std::string>& keys)
{
    std::string page = "{";
    // Records go in verbatim and must be valid JSON. Keys "0,0" and "1,0" with records A and B
    // give {"0,0":A,"1,0":B}; the size test leaves out the comma before the first.
    for (const auto& [position, record] : keys)
        page += (page.size() > 1 ? "," : "") + ("\"" + position + "\":") + record;
    page += "}";
    addPages({{"P", page}});
    show("P");
}

int LinkedKeysTest::imagesOf(int column, int row) const
{
    const int slot = simkeypad::imageSlotAt(simkeypad::Model::Keys15, column, row);
    int count = 0;
    for (const simkeypad::ImageRecord& record : pad->records().images)
        count += record.slot == slot ? 1 : 0;
    return count;
}

QList<QImage> LinkedKeysTest::picturesSince(int column, int row, int count) const
{
    const int slot = simkeypad::imageSlotAt(simkeypad::Model::Keys15, column, row);
    QList<QImage> pictures;
    int seen = 0;
    for (const simkeypad::ImageRecord& record : pad->records().images) {
        // The counter advances only for this key's slot. With a count of 2 and four transfers, the
        // third and fourth are returned.
        if (record.slot != slot || seen++ < count)
            continue;
        // The 15-key keypad of this firmware shows its picture mirrored.
        pictures << QImage::fromData(record.bytes, "BMP").convertToFormat(QImage::Format_RGB888).mirrored(true, false);
    }
    return pictures;
}

bool LinkedKeysTest::showsMarkLook(int column, int row, const char* name) const
{
    const QImage mark(QString::fromStdString(resourceImagePath(name, "png", kResourceImageNormal)));
    // The expected look is built from the picture cached at this moment, not from the one cached
    // when the mark was drawn.
    return samePicture(panel(column, row), overlayImage(model->GetCachedKeyImage({column, row}).toImage(), mark));
}

bool samePicture(const QImage& a, const QImage& b, int tolerance)
{
    // Two null pictures do not count as the same, so a missing image cannot pass a comparison.
    if (a.isNull() || b.isNull() || a.size() != b.size())
        return false;
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            // The limit is inclusive and holds per channel: at tolerance 6, values 100 and 106
            // match but 100 and 107 do not, and one such pixel decides the result.
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance)
                return false;
        }
    }
    return true;
}

} // namespace linkedkeystest
