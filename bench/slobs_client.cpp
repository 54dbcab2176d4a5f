// Streamlabs OBS connection benchmarks, each against a baseline measured in
// the same run:
// 1. Round trip from RequestActiveSceneId on the GUI thread until
//    sceneSwitched arrives, against a raw QTcpSocket line ping-pong with the
//    same local server (target: ratio of the medians <= 1.5).
// 2. A generated schema (20 collections of 30 scenes with 40 items each, 500
//    sources) parsed and applied, against a bare parse of the same line
//    (target: ratio of the medians <= 3).
#include "bridges/slobs/KTXStreamlabsOBSConnectionManager.h"
#include "bridges/slobs/KTXStreamlabsOBSTesting.h"
#include "foundation/DebugLog.h"
#include "foundation/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kMissed = 2;

const char kAnswer[] = "{\"jsonrpc\": \"2.0\", \"id\": 12, \"result\": \"scene-1\"}\n";

// Answers every request with id 12 with the active scene; ignores the rest.
class Server : public QObject
{
public:
    Server()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    while (socket->canReadLine()) {
                        const QByteArray line = socket->readLine();
                        if (line.contains("\"id\": 12,"))
                            socket->write(kAnswer);
                    }
                });
            }
        });
    }
    QTcpServer server;
};

struct Figures
{
    double median;
    double p95;
};

Figures figuresOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 95 / 100)]};
}

template <typename Condition> bool runUntil(Condition condition)
{
    QElapsedTimer deadline;
    deadline.start();
    while (!condition()) {
        if (deadline.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

std::string requestLine()
{
    return "{\"jsonrpc\": \"2.0\", \"id\": 12, \"method\": \"activeSceneId\", \"params\": {   \"resource\": "
           "\"ScenesService\", \"args\": []   } }\n";
}

int roundTrip(int rounds)
{
    Server server;
    QSettings(kSettingsOrganisation, kSettingsApplication)
        .setValue(QStringLiteral("streamlabs_obs_port"), server.server.serverPort());

    // Baseline: a raw socket's line ping-pong.
    QTcpSocket raw;
    raw.connectToHost(QStringLiteral("127.0.0.1"), server.server.serverPort());
    if (!raw.waitForConnected(5000)) {
        std::printf("could not connect\n");
        return 1;
    }
    const std::string line = requestLine();
    std::vector<double> rawSamples;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        raw.write(line.data(), static_cast<qint64>(line.size()));
        if (!runUntil([&] { return raw.canReadLine(); }))
            return 1;
        raw.readLine();
        rawSamples.push_back(timer.nsecsElapsed() / 1000.0);
    }

    std::unique_ptr<KTXStreamlabsOBSConnectionManager> manager = KTXStreamlabsOBSTestAccess::Create();
    if (!runUntil([&] { return manager->IsConnected(); }))
        return 1;
    int switched = 0;
    QObject::connect(manager.get(), &KTXStreamlabsOBSConnectionManager::sceneSwitched,
                     [&](std::string) { ++switched; });
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const int before = switched;
        QElapsedTimer timer;
        timer.start();
        manager->RequestActiveSceneId();
        if (!runUntil([&] { return switched > before; }))
            return 1;
        samples.push_back(timer.nsecsElapsed() / 1000.0);
    }
    const Figures base = figuresOf(rawSamples);
    const Figures measured = figuresOf(samples);
    std::printf("round trip (us): raw median %.1f p95 %.1f; manager median %.1f p95 %.1f; ratio %.2f (target <= 1.5)\n",
                base.median, base.p95, measured.median, measured.p95, measured.median / base.median);
    return measured.median / base.median <= 1.5 ? 0 : kMissed;
}

std::string generatedSchema()
{
    using json = nlohmann::json;
    json collections = json::array();
    int sourceNumber = 0;
    for (int c = 0; c < 20; ++c) {
        json collection = {{"id", "collection-" + std::to_string(c)}, {"name", "Collection " + std::to_string(c)}};
        json sources = json::array();
        std::vector<std::string> ids;
        for (int s = 0; s < 25; ++s, ++sourceNumber) {
            const std::string id = "source-" + std::to_string(sourceNumber);
            ids.push_back(id);
            sources.push_back({{"id", id},
                               {"name", "Source " + std::to_string(sourceNumber)},
                               {"type", "wasapi_input_capture"},
                               {"muted", sourceNumber % 3 == 0},
                               {"audio", sourceNumber % 2 == 0}});
        }
        json scenes = json::array();
        for (int s = 0; s < 30; ++s) {
            json items = json::array();
            for (int i = 0; i < 40; ++i)
                items.push_back(
                    {{"sceneItemId", "item-" + std::to_string(c) + "-" + std::to_string(s) + "-" + std::to_string(i)},
                     {"sourceId", ids[static_cast<size_t>(i) % ids.size()]},
                     {"visible", i % 2 == 0}});
            scenes.push_back({{"id", "scene-" + std::to_string(c) + "-" + std::to_string(s)},
                              {"name", "Scene " + std::to_string(s)},
                              {"sceneItems", items}});
        }
        collection["scenes"] = scenes;
        collection["sources"] = sources;
        collections.push_back(collection);
    }
    json message = {{"jsonrpc", "2.0"},
                    {"id", nullptr},
                    {"result", {{"_type", "EVENT"}, {"resourceId", "bench-schema"}, {"data", collections}}}};
    return message.dump() + "\n";
}

int schema(int rounds)
{
    const std::string line = generatedSchema();
    std::unique_ptr<KTXStreamlabsOBSConnectionManager> manager = KTXStreamlabsOBSTestAccess::Create();
    KTXStreamlabsOBSTestAccess::SetRequestRecorder(manager.get(), [](const std::string&) {});
    const nlohmann::json schemaResponse =
        nlohmann::json::parse(R"({"jsonrpc": "2.0", "id": 8, "result": {"resourceId": "bench-schema"}})");
    std::vector<double> parseSamples, applySamples;
    size_t collections = 0;
    for (int i = 0; i < rounds; ++i) {
        {
            QElapsedTimer timer;
            timer.start();
            const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
            parseSamples.push_back(timer.nsecsElapsed() / 1000.0);
            if (parsed.is_discarded())
                return 1;
        }
        KTXStreamlabsOBSTestAccess::Dispatch(manager.get(), schemaResponse);
        QElapsedTimer timer;
        timer.start();
        const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        KTXStreamlabsOBSTestAccess::Dispatch(manager.get(), parsed);
        applySamples.push_back(timer.nsecsElapsed() / 1000.0);
        collections = manager->GetSceneCollections().size();
    }
    const Figures base = figuresOf(parseSamples);
    const Figures measured = figuresOf(applySamples);
    std::printf("schema of %zu bytes, %zu collections (ms): parse median %.2f p95 %.2f; parse and apply median %.2f "
                "p95 %.2f; ratio %.2f (target <= 3)\n",
                line.size(), collections, base.median / 1000, base.p95 / 1000, measured.median / 1000,
                measured.p95 / 1000, measured.median / base.median);
    return measured.median / base.median <= 3 ? 0 : kMissed;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QCoreApplication app(argc, argv);
    dbgcommand("null");
    // 1 when a part could not run, kMissed when a target is missed.
    const int trip = roundTrip(2000);
    if (trip == 1)
        return 1;
    const int parse = schema(30);
    if (parse == 1)
        return 1;
    const bool met = trip == 0 && parse == 0;
    std::printf("%s\n", met ? "PASS" : "FAIL: a target is missed");
    return met ? 0 : kMissed;
}
