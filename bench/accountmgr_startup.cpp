// The account manager's start-up with 12 stored accounts (two per service),
// each linking from its stored tokens against the local peers of the
// account-manager tests (the two Mixer accounts are loaded and get their
// instances, but never link and announce nothing: Mixer has closed): the
// time from AccountMgr::instance() to the last didUpdateAccounts, with the
// session's Secret Service (gnome-keyring in a private D-Bus session) and
// with an in-memory secret store, in one run.
// Also the part of it that AccountMgr::instance() itself takes, during
// which the GUI thread waits: the accounts loaded, their arrays rewritten
// and their instances made.
//
// Judged is the cost of the Secret Service against the in-memory store of
// the same round, not a time of its own, so that a slower or busier machine
// does not decide the verdict: the median of the rounds' ratios (Secret
// Service / in-memory) must stay at most kRatioTarget.
//
// Started without a private session, the program starts itself again
// inside one (tests/services/keyring/run-in-session.sh).
#include "AccountMgrPeers.h"
#include "BuildPaths.h"

#include "foundation/Settings.h"
#include "foundation/SettingsTesting.h"
#include "platform/SecretStore.h"
#include "services/AccountMgr.h"
#include "services/credentials/KTXCredentialStore.h"
#include "support/MemorySecretStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace accountmgrtest;

namespace {

constexpr int kRounds = 5;
// The Secret Service costs a round trip to the keyring daemon per account
// (about 2 x the in-memory start-up over again in a release build, 3 x in
// all); the former 500 ms, on the machine where the in-memory start-up
// took 90 ms, allowed 5.5 x.
constexpr double kRatioTarget = 4.0;

QList<Seed> twelveAccounts()
{
    QList<Seed> seeds;
    const AccountType types[] = {AccountTypeTwitter,    AccountTypeLiveChat, AccountTypeMixer,
                                 AccountTypeStreamlabs, AccountTypeTwitch,   AccountTypeTipeeeStream};
    for (AccountType type : types) {
        for (int n = 1; n <= 2; ++n) {
            const QString id = type == AccountTypeLiveChat ? QStringLiteral("user%1@example.com").arg(n)
                                                           : QString::number(int(type) * 100 + n);
            seeds.append(Seed{type, id, QStringLiteral("user%1_%2").arg(int(type)).arg(n),
                              QStringLiteral("token-%1-%2").arg(int(type)).arg(n)});
        }
    }
    return seeds;
}

struct Round
{
    double instanceMs = -1; // AccountMgr::instance() returned
    double lastUpdateMs = -1;
};

// One start-up on fresh settings, the accounts stored in the current store.
Round startUp(const QList<Seed>& seeds)
{
    Settings_DiscardStoreForTesting();
    QFile::remove(
        QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
            .fileName());
    KTXCredentialStore_ResetAvailabilityForTesting();
    storeAccounts(seeds);

    Round round;
    int updates = 0;
    QElapsedTimer clock;
    clock.start();
    AccountMgr* manager = AccountMgr::instance();
    round.instanceMs = clock.nsecsElapsed() / 1e6;
    QObject::connect(
        manager, &AccountMgr::didUpdateAccounts, manager,
        [&](AccountType, QString, QString, bool) {
            ++updates;
            round.lastUpdateMs = clock.nsecsElapsed() / 1e6;
        },
        Qt::DirectConnection);
    QElapsedTimer deadline;
    deadline.start();
    const int announced =
        int(std::count_if(seeds.begin(), seeds.end(), [](const Seed& seed) { return seed.type != AccountTypeMixer; }));
    while (updates < announced && deadline.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (updates < announced) {
        std::fprintf(stderr, "only %d of %d accounts were announced\n", updates, announced);
        round.lastUpdateMs = -1;
    }
    AccountMgr::DeleteInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return round;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("TP_PRIVATE_SESSION_BUS")) {
        std::vector<char*> args{const_cast<char*>(TP_RUN_IN_SESSION), const_cast<char*>("keyring")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(TP_RUN_IN_SESSION, args.data());
        std::perror("run-in-session.sh");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The log lines of every link would cost more than the start-up itself.
    QApplication app(argc, argv);

    ServicePeers peers;
    if (!peers.started()) {
        std::fprintf(stderr, "the local peers did not start\n");
        return 1;
    }
    const QList<Seed> seeds = twelveAccounts();
    for (const Seed& seed : seeds)
        peers.serve(seed);

    MemorySecretStore memory;
    std::vector<double> memoryTotal, memoryInstance, keyringTotal, keyringInstance, ratios;
    // Alternating, so that a slow moment of the machine meets both.
    for (int round = 0; round < kRounds + 1; ++round) {
        SecretStore_SetForTesting(&memory);
        const Round inMemory = startUp(seeds);
        SecretStore_SetForTesting(nullptr);
        const Round withKeyring = startUp(seeds);
        if (round == 0)
            continue; // warm-up: the first pages, connections and keyring unlock
        memoryTotal.push_back(inMemory.lastUpdateMs);
        memoryInstance.push_back(inMemory.instanceMs);
        keyringTotal.push_back(withKeyring.lastUpdateMs);
        keyringInstance.push_back(withKeyring.instanceMs);
        ratios.push_back(inMemory.lastUpdateMs > 0 && withKeyring.lastUpdateMs >= 0
                             ? withKeyring.lastUpdateMs / inMemory.lastUpdateMs
                             : -1);
    }
    const bool measured = std::none_of(ratios.begin(), ratios.end(), [](double ratio) { return ratio < 0; });

    const double keyring = median(keyringTotal);
    const double inMemory = median(memoryTotal);
    std::printf("account manager start-up, 12 accounts (2 per service), median of %d rounds\n", kRounds);
    std::printf("  in-memory store:      %8.1f ms to the last announcement (%.1f ms in AccountMgr::instance)\n",
                inMemory, median(memoryInstance));
    std::printf("  Secret Service:       %8.1f ms to the last announcement (%.1f ms in AccountMgr::instance)\n",
                keyring, median(keyringInstance));
    std::printf("  ratio Secret Service / in-memory, each round:");
    for (const double ratio : ratios)
        std::printf(" %.2f", ratio);
    const double ratio = median(ratios);
    const bool met = measured && ratio <= kRatioTarget;
    std::printf("; median %.2f\n", ratio);
    std::printf("  target: the median at most %.1f: %s\n", kRatioTarget,
                met        ? "met"
                : measured ? "NOT met"
                           : "NOT met (a round did not complete)");
    return met ? 0 : 1;
}
