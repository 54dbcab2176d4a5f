// Opening a web address through the desktop's opener: a stand-in "xdg-open"
// first in PATH takes the address as its one argument, and its exit status
// is what the sign-in's caller hears, from the event loop. Every start (a
// program, any address, the sign-in's browser) gets no descriptor of the
// program's but the standard ones, and the user's environment.
#include "PlatformTestSupport.h"

#include "platform/ProgramStart.h"
#include "platform/WebBrowser.h"
#include "support/StandInBrowser.h"

#include <QStandardPaths>

#include <QCoreApplication>
#include <QFileInfo>
#include <QObject>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Report
{
    bool done = false;
    bool opened = false;
    QString reason;
};

TEST(WebBrowser, TheOpenersExitStatusSaysWhetherTheAddressOpened)
{
    const QUrl address(QStringLiteral("https://sign-in.invalid/authorize?a=1&b=x%20y&state=s%2Bt#top"));
    const struct
    {
        int exitStatus;
        bool opened;
        const char* reason;
    } cases[] = {
        {0, true, ""},
        {3, false, "the desktop's opener exited with status 3"},
        {4, false, "the desktop's opener exited with status 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exitStatus);
        StandInOpener opener(c.exitStatus);
        ASSERT_TRUE(opener.isValid());
        QObject context;
        Report report;
        platform::openInWebBrowser(address, &context, [&](bool opened, const QString& reason) {
            EXPECT_FALSE(report.done);
            report = {true, opened, reason};
        });
        EXPECT_FALSE(report.done); // never from within the call
        ASSERT_TRUE(waitUntil([&] { return report.done; }));
        EXPECT_EQ(report.opened, c.opened);
        EXPECT_EQ(report.reason.toStdString(), c.reason);
        EXPECT_EQ(opener.starts(), QStringList{address.toString(QUrl::FullyEncoded)});
    }
}

TEST(WebBrowser, OnlyWebAddressesGoToTheOpener)
{
    StandInOpener opener(0);
    ASSERT_TRUE(opener.isValid());
    for (const QString& text : {QStringLiteral("file:///etc/passwd"), QStringLiteral("--help"),
                                QStringLiteral("javascript:alert(1)"), QString()}) {
        SCOPED_TRACE(text.toStdString());
        QObject context;
        Report report;
        platform::openInWebBrowser(QUrl(text), &context, [&](bool opened, const QString& reason) {
            report = {true, opened, reason};
        });
        ASSERT_TRUE(waitUntil([&] { return report.done; }));
        EXPECT_FALSE(report.opened);
        EXPECT_EQ(report.reason, "the address is no web address");
    }
    EXPECT_TRUE(opener.starts().isEmpty());
}

// The opener, and the browser it starts, may outlive the program: they get
// standard input, output and error, and no other descriptor of the
// program's (a socket and a file of its own that are not closed on exec
// stand for the web engine's).
TEST(WebBrowser, TheOpenerGetsNoDescriptorAboveStandardError)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 0);
    StandInOpener opener(0);
    ASSERT_TRUE(opener.isValid());
    QObject context;
    Report report;
    platform::openInWebBrowser(QUrl(QStringLiteral("https://sign-in.invalid/")), &context,
                               [&](bool opened, const QString& reason) {
                                   report = {true, opened, reason};
                               });
    const bool done = waitUntil([&] { return report.done; });
    for (const int descriptor : {pair[0], pair[1], file})
        ::close(descriptor);
    ASSERT_TRUE(done);
    EXPECT_TRUE(report.opened) << report.reason.toStdString();
    ASSERT_EQ(opener.descriptors().size(), 1);
    const QMap<int, QString> descriptors = opener.descriptors()[0];
    EXPECT_EQ(descriptors.keys(), (QList<int>{0, 1, 2})) << QStringList(descriptors.values()).join(' ').toStdString();
    EXPECT_EQ(descriptors.value(0), QStringLiteral("/dev/null"));
}

// Each way the program starts something: a program, an address handed to
// the opener (a web page, a folder, another program's scheme) and the
// sign-in's browser. Each gets standard input, output and error alone and
// the environment the user started the program with: none of the variables
// the program sets for itself, and the user's own QT_FONT_DPI.
TEST(WebBrowser, EveryStartGetsTheUsersEnvironmentAndOnlyTheStandardDescriptors)
{
    StandInOpener opener(0);
    ASSERT_TRUE(opener.isValid());
    const QString standIn = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    QTemporaryDir folder;
    const QUrl signIn(QStringLiteral("https://sign-in.invalid/authorize?state=s"));
    Report report;
    QObject context;
    ProgramOwnState state;
    ASSERT_TRUE(state.isValid());
    const struct
    {
        const char* name;
        std::function<bool()> start;
        QString argument;
    } cases[] = {
        {"a program", [&] { return platform::startProgramDetached(standIn, {QStringLiteral("--a b")}, folder.path()); },
         QStringLiteral("--a b")},
        {"a web address",
         [&] { return platform::openAddress(QUrl(QStringLiteral("https://example.invalid/a%20b?q=1"))); },
         QStringLiteral("https://example.invalid/a%20b?q=1")},
        {"a folder", [&] { return platform::openAddress(QUrl::fromLocalFile(folder.path())); },
         QUrl::fromLocalFile(folder.path()).toString(QUrl::FullyEncoded)},
        {"another program's scheme", [&] { return platform::openAddress(QUrl(QStringLiteral("mailto:a@b.invalid"))); },
         QStringLiteral("mailto:a@b.invalid")},
        {"the sign-in's browser",
         [&] {
             platform::openInWebBrowser(signIn, &context, [&](bool opened, const QString& reason) {
                 report = {true, opened, reason};
             });
             return waitUntil([&] { return report.done && report.opened; });
         },
         signIn.toString(QUrl::FullyEncoded)},
    };
    int started = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.start());
        ++started;
        ASSERT_TRUE(waitUntil([&] { return opener.starts().size() == started; }));
        EXPECT_EQ(opener.starts().last(), c.argument);
        ProgramOwnState::expectStartedAsTheUser(opener.descriptors().last(), opener.environments().last());
    }
}

// Whoever asked may go before the opener ends: the opener runs to its end
// (and is reaped), and nothing is reported to the one that went.
TEST(WebBrowser, NothingIsReportedToAContextThatWent)
{
    StandInOpener opener(3);
    ASSERT_TRUE(opener.isValid());
    bool reported = false;
    auto context = std::make_unique<QObject>();
    platform::openInWebBrowser(QUrl(QStringLiteral("https://sign-in.invalid/")), context.get(),
                               [&](bool, const QString&) { reported = true; });
    context.reset();
    ASSERT_TRUE(waitUntil([&] { return opener.processIds().size() == 1; }));
    // Gone from /proc once reaped, which is when its end is reported.
    const QString process = QStringLiteral("/proc/%1").arg(opener.processIds()[0]);
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(process); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(reported);
}

} // namespace
