#include "services/oauth/AuthInMemorySettingsStore.h"

AuthInMemorySettingsStore::AuthInMemorySettingsStore(QVariantMap* credentials, const QString& encryptionKey,
                                                     QObject* parent)
    : QObject(parent), mCredentials(credentials)
{
    Q_UNUSED(encryptionKey);
}

QString AuthInMemorySettingsStore::fullKey(const QString& key) const
{
    return mGroupKey.isEmpty() ? key : mGroupKey + QLatin1Char('/') + key;
}

QString AuthInMemorySettingsStore::value(const QString& key, const QString& defaultValue) const
{
    if (!mCredentials)
        return defaultValue;
    const auto it = mCredentials->constFind(fullKey(key));
    return it != mCredentials->constEnd() ? it->toString() : defaultValue;
}

void AuthInMemorySettingsStore::setValue(const QString& key, const QString& value)
{
    if (mCredentials)
        mCredentials->insert(fullKey(key), QVariant(value));
}

void AuthInMemorySettingsStore::remove(const QString& key)
{
    if (mCredentials)
        mCredentials->remove(fullKey(key));
}

QString AuthInMemorySettingsStore::groupKey() const
{
    return mGroupKey;
}

void AuthInMemorySettingsStore::setGroupKey(const QString& groupKey)
{
    if (groupKey == mGroupKey)
        return;
    mGroupKey = groupKey;
    emit groupKeyChanged();
}
