/*
 * Drives KTXServiceActionSupport the way a service key would and keeps the sent lines and the
 * outcomes for tests to read. A press runs through send() to beginRequest, and the instance's
 * answered signal comes back to onAnswered, which lets handleResult judge it and shows only a
 * success itself. The viewers kind refreshes the key instead of sending. useServiceProbes has to
 * run before the keys are created, since it registers their maker.
 */
#include "ServiceProbe.h"

#include "ActionsTestSupport.h"

#include "actions/KTXActionCreatorTesting.h"
#include "profiles/KTXProfileActionSettings.h"

namespace servicekeystest {

// The values are positional, so their order must follow the fields of KTXServiceActionConstants;
// two swapped neighbouring strings would still compile.
const KTXServiceActionConstants kProbeConstants = {
    AccountTypeTwitch,
    "KA_Probe",
    "Can't find probe instance according account!",
    204,
    "Got probe error that requires relinking",
    "Got probe error that requires relinking (suppose network is reachable)",
    "Got probe error %d",
    "Could not find probe account",
    true,
    true,
    actionstest::kOrphan,
    true,
};

namespace {
// These strings are matched at run time, so a changed signature of the signal or slot would still
// compile but no longer connect.
const char* const kAnswered = SIGNAL(answered(int, QString, QString));
const char* const kOnAnswered = SLOT(onAnswered(int, QString, QString));
} // namespace

ServiceProbe::ServiceProbe(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record)
{
    // With settings that are not an object, the defaults of the member initializers stay.
    if (record && record->Settings.is_object())
        setSettings(record->Settings);
}

ServiceProbe::~ServiceProbe()
{
    support.stopViewersPolling();
}

void ServiceProbe::setSettings(const nlohmann::json& settings)
{
    accountId = KTXServiceActionSupport::readString(settings, "accountId", QString());
    gapMs = KTXServiceActionSupport::readInt(settings, "gap", 0);
    // json::value() throws on anything but an object, so the check must come first.
    routine = settings.is_object() && settings.value("routine", false);
    text = KTXServiceActionSupport::readString(settings, "text", QStringLiteral("hello"));
}

nlohmann::json ServiceProbe::getSettings() const
{
    return {{"accountId", accountId.toStdString()}, {"gap", gapMs}, {"routine", routine}, {"text", text.toStdString()}};
}

void ServiceProbe::prepareForDisplay(KTXBridgeMask&)
{
    support.prepareForDisplay([this](const QString& id) { SetAccountId(id); },
                              [this] { support.startViewersPolling(); });
}

bool ServiceProbe::ProcessKeyDown()
{
    if (!isConfigured())
        return false;
    if (support.isViewersKind()) {
        support.refreshKey();
        return true;
    }
    // The result is ignored: the press counts as handled even when the gap holds the request back,
    // so tests look at sent to tell the two apart.
    send(text);
    return true;
}

bool ServiceProbe::customTitle(std::string& title, bool forDevice) const
{
    return support.customTitle(title, forDevice);
}

void ServiceProbe::SetAccountId(const QString& id)
{
    support.changeAccount(id, [this](const QString& value) { accountId = value; });
}

bool ServiceProbe::send(const QString& line)
{
    const KTXServiceGap gap{gapMs, "Can't send probe in next %dsecs!"};
    if (!support.beginRequest({"send", kAnswered, kOnAnswered, gap}))
        return false;
    // Recorded only once beginRequest has accepted it. The line itself goes nowhere else; a test
    // plays the reply with answer().
    sent << line;
    return true;
}

void ServiceProbe::onAnswered(int errNo, QString, QString lastMessage)
{
    const KTXServiceOutcome outcome = support.handleResult("onAnswered", errNo, lastMessage, kAnswered, kOnAnswered,
                                                           gapMs > 0, !lastMessage.isEmpty());
    // Added before the early return, so failures are recorded too.
    outcomes << outcome;
    if (outcome != KTXServiceOutcome::Succeeded)
        return;
    if (GetStatesCount() == 2)
        support.setState(1);
    else
        support.showResult(false);
}

void ServiceProbe::onViewersQueried(int numOfViewers, QString)
{
    support.viewersQueried(numOfViewers);
}

void useServiceProbes()
{
    actionstest::ensureCatalogue();
    // One class serves all three identifiers; the definition and record handed to the maker tell
    // the probes apart.
    for (const char* identifier : {actionstest::kProbe, actionstest::kProbeTwoStates, actionstest::kOrphan})
        KTXActionCreator_SetMakerForTesting(identifier,
                                            [](const KTXPluginAction* definition, KTXProfileActionSettings* record) {
                                                return new ServiceProbe(definition, record);
                                            });
}

} // namespace servicekeystest
