// A service key built on the shared helper the way the service key classes
// are, over the generic result signal of RecordingServiceInstance: the
// probe identifiers of the action tests' catalogue send a request (the
// two-state one takes state 1 on success), the orphan identifier is the
// viewers kind.
#pragma once

#include "ServiceKeysTestSupport.h"

#include "actions/KTXAction.h"

#include <QList>
#include <QObject>
#include <QStringList>

namespace servicekeystest {

extern const KTXServiceActionConstants kProbeConstants;

class ServiceProbe : public QObject, public KTXAction
{
    Q_OBJECT

public:
    ServiceProbe(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    ~ServiceProbe() override;

    // Settings: "accountId", "gap" (ms, 0 none), "routine" (may run in a
    // routine), "text" (the request's text, "hello" by default).
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;
    bool canRunInRoutine() const override { return routine; }
    bool isConfigured() const override { return !accountId.isEmpty() && support.account(); }
    void prepareForDisplay(KTXBridgeMask& mask) override;
    bool ProcessKeyDown() override;
    bool customTitle(std::string& title, bool forDevice) const override;
    int alertDurationSeconds() const override { return 1; }
    bool advancesStateOnKeyUp() const override { return false; }

    void SetAccountId(const QString& id);
    // Sends text; true when it left (the instance was found and the gap let
    // it through).
    bool send(const QString& text);

    QString accountId;
    qint64 gapMs = 0;
    bool routine = false;
    QString text = QStringLiteral("hello");
    KTXServiceActionSupport support{this, this, accountId, kProbeConstants};

    QStringList sent;
    QList<KTXServiceOutcome> outcomes;

public slots:
    void onAnswered(int errNo, QString errMsg, QString lastMessage);
    void onViewersQueried(int numOfViewers, QString errMsg);
};

// Makes ServiceProbe the class of the action tests' probe identifiers.
void useServiceProbes();

} // namespace servicekeystest
