// The request keeper at the end of the process: what it drops unfinished
// (requests still under way, not the ones answered) is named in one log
// line, with the hosts asked.
#include "actions/KTXKeyRequestKeeper.h"
#include "support/TestSupport.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The lines of the log that hold the text.
std::vector<std::string> linesWith(const LogCapture& log, const std::string& text)
{
    std::vector<std::string> found;
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

TEST(RequestKeeper, RequestsStillUnderWayAtTheEndAreNamedInOneLine)
{
    // A peer that takes connections and never answers, and a port where
    // nothing listens (its request ends at once, refused).
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    std::vector<std::unique_ptr<QTcpSocket>> accepted;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection())
            accepted.emplace_back(socket);
    });
    quint16 closedPort = 0;
    {
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
        closedPort = gone.serverPort();
    }

    KTXKeyRequestKeeper* keeper = KTXKeyRequestKeeper::GetInstance();
    int finished = 0;
    const auto count = [&finished](QNetworkReply&) {
        ++finished;
        return false;
    };
    for (const char* path : {"/one", "/two"})
        keeper->Get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(silent.serverPort()).arg(path))),
                    nullptr, count);
    keeper->Get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/refused").arg(closedPort))), nullptr, count);
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 2 && finished == 1; }));

    LogCapture log;
    delete keeper;
    const std::vector<std::string> lines = linesWith(log, "Dropped at the end");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("2 key requests still under way to 127.0.0.1 (2)"), std::string::npos) << lines[0];

    // Nothing under way: nothing to say.
    LogCapture quiet;
    delete KTXKeyRequestKeeper::GetInstance();
    EXPECT_TRUE(linesWith(quiet, "Dropped at the end").empty());
}

} // namespace
