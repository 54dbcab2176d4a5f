// The token store of an OAuth connection: keeps the connection's values
// ("token.<client id>", "refreshtoken.<client id>", "expires.<client id>",
// "linked.<client id>", "extratokens.<client id>") in the credentials map of
// the service instance, as text variants, so that they travel with the
// account. It encrypts nothing itself: the credential store does that when
// the account is saved.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

class AuthInMemorySettingsStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString groupKey READ groupKey WRITE setGroupKey NOTIFY groupKeyChanged)

public:
    // The map belongs to the caller and must outlive the store. The key
    // text is accepted for compatibility and not used.
    AuthInMemorySettingsStore(QVariantMap* credentials, const QString& encryptionKey, QObject* parent = nullptr);

    QString value(const QString& key, const QString& defaultValue = QString()) const;
    void setValue(const QString& key, const QString& value);
    void remove(const QString& key);

    QString groupKey() const;
    void setGroupKey(const QString& groupKey);

signals:
    void groupKeyChanged();

private:
    QString fullKey(const QString& key) const;

    QVariantMap* mCredentials;
    QString mGroupKey;
};
