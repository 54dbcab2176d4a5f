/*
 * Lets a test executable start itself again to run one registered function. The child's name
 * travels in an environment variable: runTestChild() sets it, and runRequestedTestChild() in the
 * new process reads it and looks the function up in a registry filled during static
 * initialization. expectChildTestsPass() builds on this and judges the child by its exit code and
 * its printed summary.
 */
#include "support/TestChild.h"

#include <QApplication>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

const char* const kChildVariable = "TP_TEST_CHILD";

std::map<std::string, TestChildMain>& registry()
{
    // Made on first use, because registrations in other source files may run before this file's
    // own statics are initialized.
    static std::map<std::string, TestChildMain> functions;
    return functions;
}

} // namespace

TestChildRegistration::TestChildRegistration(const char* name, TestChildMain main)
{
    registry()[name] = main;
}

TestChildResult runTestChild(const char* name, QProcessEnvironment environment, const QStringList& arguments,
                             int timeoutMs)
{
    TestChildResult result;
    environment.insert(QString::fromLatin1(kChildVariable), QString::fromLatin1(name));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForStarted(10000))
        return result;
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        // Waits again so that the killed process is reaped and the output it wrote until then can
        // be read.
        child.waitForFinished();
        result.output = child.readAll();
        return result;
    }
    result.output = child.readAll();
    // A child that crashed counts as not finished, even though it ended in time.
    result.finished = child.exitStatus() == QProcess::NormalExit;
    result.exitCode = child.exitCode();
    return result;
}

int runTestsInChild(const char* filter, int argc, char** argv)
{
    ::testing::GTEST_FLAG(filter) = filter;
    ::testing::GTEST_FLAG(also_run_disabled_tests) = true;
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

void expectChildTestsPass(const char* name, const QProcessEnvironment& environment, int tests, int timeoutMs)
{
    const TestChildResult result = runTestChild(name, environment, QStringList(), timeoutMs);
    ASSERT_TRUE(result.finished) << result.output.constData();
    if (result.exitCode == kTestChildCannotRun)
        GTEST_SKIP() << result.output.constData();
    EXPECT_EQ(result.exitCode, 0) << result.output.constData();
    // The exit code alone is not enough: a filter that matches no test also exits with 0, but its
    // summary says 0 tests.
    const QByteArray passed = "[  PASSED  ] " + QByteArray::number(tests) + (tests == 1 ? " test." : " tests.");
    EXPECT_TRUE(result.output.contains(passed)) << result.output.constData();
}

bool runRequestedTestChild(int argc, char** argv, int* exitCode)
{
    const char* name = getenv(kChildVariable);
    if (!name || !*name)
        return false;
    const auto found = registry().find(name);
    if (found == registry().end()) {
        std::fprintf(stderr, "no test child named %s\n", name);
        *exitCode = 127;
        // An unknown name still counts as handled; otherwise the child would go on to run the
        // whole suite.
        return true;
    }
    const std::string kept = name;
    unsetenv(kChildVariable); // its own children are ordinary test processes
    *exitCode = found->second(argc, argv);
    return true;
}
