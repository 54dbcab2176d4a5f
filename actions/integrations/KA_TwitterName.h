// A Twitter-name key ("twitter.name"): meant to set the display name of the
// account's Twitter profile to a fixed text. X offers applications no way to
// change it any more: the service answers every change at once, without a
// request, with an error, and the key shows the alert.
//
// The action works through the live KTXTwitter instance of its account,
// looked up again at every step. A change keeps the account's 5 s gap (the
// "timestamp" property every action of the account shares, tweets too) and
// relinks the account on 89 (sign-in again) and 1235 (stored tokens again).
// It never adopts an account by itself and never runs in a routine.
//
// GUI thread only.
#pragma once

#include "actions/KTXAction.h"
#include "actions/integrations/KTXServiceActionSupport.h"

#include <QObject>
#include <QString>

class KA_TwitterName : public QObject, public KTXAction
{
    Q_OBJECT

public:
    KA_TwitterName(const KTXPluginAction* definition, KTXProfileActionSettings* record);

    bool ProcessKeyDown() override;
    int alertDurationSeconds() const override { return 5; }
    bool isConfigured() const override;
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    void changeName(const QString& newName);
    void RelinkAfterAuthenticationError(const QString& newName, bool freshLogin);

    QString accountId;
    QString name;

private slots:
    void onTwitterNameChanged(int errNo, QString messageWithMedia);

private:
    KTXServiceActionSupport mSupport; // after accountId, which it reads
};
