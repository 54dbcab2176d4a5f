#include "services/credentials/KTXCredentialStore.h"

#include "foundation/DebugLog.h"
#include "foundation/Settings.h"
#include "platform/SecretStore.h"
#include "services/credentials/KTXCryptHelper.h"

#include <QSettings>
#include <QTextCodec>
#include <QVariant>

#include <memory>
#include <mutex>

ORV_DBG_MODULE("KTXCredentialStore")

namespace {

constexpr int kTargetMax = 336;

std::mutex gAvailabilityMutex;
bool gUnavailable = false;

bool secretServiceUnavailable()
{
    std::lock_guard<std::mutex> lock(gAvailabilityMutex);
    return gUnavailable;
}

// Records the first failure that shows the service cannot be used; logs it
// once per process.
void markUnavailable(const QString& reason)
{
    {
        std::lock_guard<std::mutex> lock(gAvailabilityMutex);
        if (gUnavailable)
            return;
        gUnavailable = true;
    }
    KTXLOG("No Secret Service available (%s): account sign-ins last until the program ends",
           reason.toUtf8().constData());
}

// The settings object of one operation (the process-wide store's file).
QSettings* openSettings()
{
    return new QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation),
                         QLatin1String(kSettingsApplication));
}

// A stored ciphertext; empty when there is none or the value is not a byte
// array.
QByteArray readCipher(QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return QByteArray();
    if (value.type() != QVariant::ByteArray) {
        KTXLOG("The stored ciphertext is not a byte array; it is ignored");
        return QByteArray();
    }
    return value.toByteArray();
}

// Writes what the settings object holds to the disk; false (logged) when the
// file could not be written.
bool syncSettings(QSettings& settings, const char* what)
{
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    KTXLOG("The settings file could not be written (%s): %s",
           settings.status() == QSettings::AccessError ? "no access or no space" : "format error", what);
    return false;
}

// Whether decrypted bytes are a text: valid UTF-8. A wrong key decrypts to
// chance bytes, which now and then end in a valid padding; they are
// practically never valid UTF-8.
bool isText(const QByteArray& bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// The text of a ciphertext under the key blob; empty when it does not
// decrypt to one.
QByteArray decryptText(const QByteArray& cipher, const QByteArray& blob)
{
    if (cipher.isEmpty())
        return QByteArray();
    KTXCryptHelper helper;
    QByteArray key = helper.ImportKey(blob);
    QByteArray plain = key.isEmpty() ? QByteArray() : helper.DecryptData(cipher, key);
    KTXCryptHelper::DestroyKey(key);
    if (!plain.isEmpty() && !isText(plain))
        KTXCryptHelper::DestroyKey(plain);
    return plain;
}

// The stored text under the key blob: the ciphertext under its usual name,
// else the one a save left pending (a save that ended after storing its key
// and before moving its ciphertext). fromPending tells which one it was.
QByteArray storedText(const QByteArray& mainCipher, const QByteArray& pendingCipher, const QByteArray& blob,
                      bool* fromPending)
{
    *fromPending = false;
    QByteArray plain = decryptText(mainCipher, blob);
    if (plain.isEmpty() && !pendingCipher.isEmpty()) {
        plain = decryptText(pendingCipher, blob);
        *fromPending = !plain.isEmpty();
    }
    return plain;
}

} // namespace

QString KTXCredentialStore::makeCredentialTarget(const std::string& server, const std::string& userName)
{
    QString target = QString::fromStdString(server) + QLatin1Char('/') + QString::fromStdString(userName);
    target.truncate(kTargetMax);
    return target;
}

QString KTXCredentialStore::cipherSettingsKey(const QString& target)
{
    QString key = target;
    key.remove(QLatin1Char('/'));
    key.remove(QLatin1Char('\\'));
    return key;
}

QString KTXCredentialStore::pendingCipherSettingsKey(const QString& target)
{
    // A group of its own: no account's settings key (which has no "/") can
    // meet it.
    return QStringLiteral("PendingCredentials/") + cipherSettingsKey(target);
}

QStringList KTXCredentialStore::storedTargets(const std::string& server)
{
    const QString prefix = QString::fromStdString(server);
    QStringList targets;
    if (prefix.isEmpty())
        return targets;
    std::unique_ptr<QSettings> settings(openSettings());
    const auto collect = [&](const QStringList& keys) {
        for (const QString& key : keys) {
            if (!key.startsWith(prefix) || settings->value(key).type() != QVariant::ByteArray)
                continue;
            const QString target = prefix + QLatin1Char('/') + key.mid(prefix.size());
            if (!targets.contains(target))
                targets << target;
        }
    };
    collect(settings->childKeys());
    settings->beginGroup(QStringLiteral("PendingCredentials"));
    collect(settings->childKeys());
    settings->endGroup();
    return targets;
}

SecretStore::Result KTXKeyringRequest::ask() const
{
    switch (kind) {
    case Write:
        return SecretStore_Get().write(target, secret);
    case Remove:
        return SecretStore_Get().remove(target);
    case Read:
        break;
    }
    return SecretStore_Get().read(target);
}

void KTXCredentialSteps::runHere()
{
    while (const std::optional<KTXKeyringRequest> request = next())
        answer(request->ask());
}

KTXCredentialSave::KTXCredentialSave(const QByteArray& password, const std::string& server, const std::string& userName)
    : mTarget(KTXCredentialStore::makeCredentialTarget(server, userName)), mPassword(password)
{
    if (secretServiceUnavailable()) {
        KTXLOG("No Secret Service: the credential is not stored");
        mStep = Done;
    }
}

KTXCredentialSave::~KTXCredentialSave()
{
    KTXCryptHelper::DestroyKey(mPassword);
    KTXCryptHelper::DestroyKey(mBlob);
}

std::optional<KTXKeyringRequest> KTXCredentialSave::next()
{
    KTXKeyringRequest request;
    request.target = mTarget;
    switch (mStep) {
    case ReadKey:
        // What is stored now: a text that is already there is not written
        // again.
        request.kind = KTXKeyringRequest::Read;
        return request;
    case WriteKey:
        request.kind = KTXKeyringRequest::Write;
        request.secret = mBlob;
        return request;
    case Done:
        break;
    }
    return std::nullopt;
}

void KTXCredentialSave::answer(const SecretStore::Result& result)
{
    const Step step = mStep;
    mStep = Done;
    if (step == ReadKey)
        keyRead(result);
    else if (step == WriteKey)
        keyWritten(result);
}

void KTXCredentialSave::keyRead(SecretStore::Result current)
{
    const QString mainKey = KTXCredentialStore::cipherSettingsKey(mTarget);
    const QString pendingKey = KTXCredentialStore::pendingCipherSettingsKey(mTarget);
    if (current.status == SecretStore::SecretUnavailable) {
        KTXLOG("ReadPasswordJob - %s", current.error.toUtf8().constData());
        markUnavailable(current.error);
        KTXLOG("No Secret Service: the credential is not stored");
        return;
    }
    std::unique_ptr<QSettings> settings(openSettings());
    if (current.status == SecretStore::SecretOk) {
        bool fromPending = false;
        QByteArray stored =
            storedText(readCipher(*settings, mainKey), readCipher(*settings, pendingKey), current.data, &fromPending);
        const bool unchanged = !stored.isEmpty() && stored == mPassword;
        KTXCryptHelper::DestroyKey(stored);
        if (fromPending) {
            // An earlier save whose key reached the Secret Service after all
            // (cut short, or answered too late): its ciphertext takes its
            // place now, before a new one is staged where it waited.
            settings->setValue(mainKey, readCipher(*settings, pendingKey));
            settings->remove(pendingKey);
            if (!syncSettings(*settings, "finishing an earlier save")) {
                KTXCryptHelper::DestroyKey(current.data);
                KTXLOG("The credential is not stored; the one stored before stays in use");
                return;
            }
        }
        if (unchanged) {
            KTXCryptHelper::DestroyKey(current.data);
            KTXLOG("The credential is stored already; nothing is written");
            return;
        }
    }
    KTXCryptHelper::DestroyKey(current.data);

    KTXCryptHelper helper;
    QByteArray key = helper.CreateNewKey();
    if (key.isEmpty())
        return;
    mCipher = helper.EncryptData(mPassword, key);
    mBlob = helper.ExportKey(key);
    KTXCryptHelper::DestroyKey(key);
    KTXCryptHelper::DestroyKey(mPassword);
    if (mCipher.isEmpty() || mBlob.isEmpty()) {
        KTXLOG("The credential could not be encrypted; nothing is stored");
        KTXCryptHelper::DestroyKey(mBlob);
        return;
    }

    // The new ciphertext goes on the disk beside the old one before its key
    // replaces the old key.
    settings->setValue(pendingKey, mCipher);
    if (!syncSettings(*settings, "a new credential")) {
        KTXCryptHelper::DestroyKey(mBlob);
        settings->remove(pendingKey);
        settings->sync();
        KTXLOG("The credential is not stored; the one stored before stays in use");
        return;
    }
    mStep = WriteKey;
}

void KTXCredentialSave::keyWritten(const SecretStore::Result& stored)
{
    KTXCryptHelper::DestroyKey(mBlob);
    if (stored.status != SecretStore::SecretOk) {
        // The outcome of a failed write is not known: a Secret Service that
        // did not answer in time may still store the new key when it
        // answers. The new ciphertext therefore stays where it waits (it is
        // of no use without its key), so that a get reads the credential
        // with whichever key the keyring holds in the end, and the next save
        // moves it into place.
        KTXLOG("WritePasswordJob - %s", stored.error.toUtf8().constData());
        markUnavailable(stored.error);
        KTXLOG("The new credential waits beside the old one until a save finds which key the keyring holds");
        return;
    }
    // The new ciphertext in place of the old one. Should this not reach the
    // disk, the pending one still matches the new key.
    std::unique_ptr<QSettings> settings(openSettings());
    settings->setValue(KTXCredentialStore::cipherSettingsKey(mTarget), mCipher);
    settings->remove(KTXCredentialStore::pendingCipherSettingsKey(mTarget));
    if (!syncSettings(*settings, "moving a new credential into place"))
        KTXLOG("The new credential stays readable from where it waits");
}

KTXCredentialRemoval::KTXCredentialRemoval(const QString& target, WithoutSecretService without)
    : mTarget(target), mWithout(without)
{
    if (!secretServiceUnavailable())
        return;
    mDone = true;
    if (mWithout == RemoveTheCiphertexts) {
        KTXLOG("No Secret Service: only the stored ciphertext is removed");
        removeCiphertexts();
    } else {
        KTXLOG("No Secret Service: a credential that no account names stays until it can be removed");
    }
}

std::optional<KTXKeyringRequest> KTXCredentialRemoval::next()
{
    if (mDone)
        return std::nullopt;
    KTXKeyringRequest request;
    request.kind = KTXKeyringRequest::Remove;
    request.target = mTarget;
    return request;
}

void KTXCredentialRemoval::answer(const SecretStore::Result& removed)
{
    mDone = true;
    if (removed.status != SecretStore::SecretOk) {
        KTXLOG("DeletePasswordJob - %s", removed.error.toUtf8().constData());
        if (removed.status == SecretStore::SecretUnavailable) {
            markUnavailable(removed.error);
            if (mWithout == KeepTheCiphertexts)
                return;
        }
    }
    removeCiphertexts();
}

void KTXCredentialRemoval::removeCiphertexts()
{
    std::unique_ptr<QSettings> settings(openSettings());
    settings->remove(KTXCredentialStore::cipherSettingsKey(mTarget));
    settings->remove(KTXCredentialStore::pendingCipherSettingsKey(mTarget));
    syncSettings(*settings, "removing a credential");
}

void KTXCredentialStore::SavePasswordWithServerAndUserName(const std::string& password, const std::string& server,
                                                           const std::string& userName)
{
    KTXCredentialSave(QByteArray::fromStdString(password), server, userName).runHere();
}

std::string KTXCredentialStore::GetPasswordWithServerAndUserName(const std::string& server, const std::string& userName,
                                                                 const std::string& fallbackName, ReadOutcome* outcome)
{
    const QString target = makeCredentialTarget(server, userName);
    std::string result;
    ReadOutcome found = CredentialUnreadable;
    if (secretServiceUnavailable()) {
        KTXLOG("No Secret Service: no credential can be read");
    } else {
        SecretStore::Result stored = SecretStore_Get().read(target);
        std::unique_ptr<QSettings> settings(openSettings());
        const QByteArray mainCipher = readCipher(*settings, cipherSettingsKey(target));
        const QByteArray pendingCipher = readCipher(*settings, pendingCipherSettingsKey(target));
        if (stored.status == SecretStore::SecretOk) {
            if (mainCipher.isEmpty() && pendingCipher.isEmpty()) {
                // A credential of an older version: the password itself.
                result = stored.data.toStdString();
                found = CredentialFound;
            } else {
                bool fromPending = false;
                QByteArray plain = storedText(mainCipher, pendingCipher, stored.data, &fromPending);
                if (plain.isEmpty()) {
                    KTXLOG("The stored credential could not be decrypted");
                } else {
                    result = plain.toStdString();
                    found = CredentialFound;
                }
                KTXCryptHelper::DestroyKey(plain);
            }
            KTXCryptHelper::DestroyKey(stored.data);
        } else {
            KTXLOG("ReadPasswordJob - %s", stored.error.toUtf8().constData());
            if (stored.status == SecretStore::SecretUnavailable) {
                markUnavailable(stored.error);
            } else if (mainCipher.isEmpty() && pendingCipher.isEmpty()) {
                found = CredentialNotStored;
            } else {
                // A ciphertext without its key: a locked keyring answers as
                // if the key were not there.
                KTXLOG("The key of a stored credential cannot be read (a locked keyring?)");
            }
        }
    }
    // The fallback name has no store of its own here.
    (void)fallbackName;
    if (outcome)
        *outcome = found;
    return result;
}

void KTXCredentialStore::DeletePasswordWithServerAndUserName(const std::string& server, const std::string& userName)
{
    KTXCredentialRemoval(makeCredentialTarget(server, userName), KTXCredentialRemoval::RemoveTheCiphertexts).runHere();
}

void KTXCredentialStore_ResetAvailabilityForTesting()
{
    std::lock_guard<std::mutex> lock(gAvailabilityMutex);
    gUnavailable = false;
}
