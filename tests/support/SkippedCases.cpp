#include "support/SkippedCases.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

const char* const kReportVariable = "TP_TEST_SKIPPED_CASES";

// The case names with their reasons, in the order the cases ended, and the
// report file the run was given.
struct Skipped
{
    std::vector<std::string> names;
    std::map<std::string, std::string> reasons;
    QString report;
};

Skipped& skipped()
{
    static Skipped cases;
    return cases;
}

// The skip's message on one line: a child's output (support/TestChild.h)
// may hold several.
std::string oneLine(const std::string& text)
{
    std::string line;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        const size_t first = part.find_first_not_of(" \t\r");
        const size_t last = part.find_last_not_of(" \t\r");
        if (first != std::string::npos) {
            if (!line.empty())
                line += " / ";
            line += part.substr(first, last - first + 1);
        }
        start = end + 1;
    }
    for (char& c : line) {
        if (c == '\t')
            c = ' ';
    }
    return line;
}

std::string reasonOf(const ::testing::TestResult& result)
{
    std::string reason;
    for (int i = 0; i < result.total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.type() != ::testing::TestPartResult::kSkip)
            continue;
        const std::string message = oneLine(part.message());
        if (!message.empty())
            reason += (reason.empty() ? "" : " / ") + message;
    }
    return reason.empty() ? "no reason given" : reason;
}

class SkippedCaseCollector : public ::testing::EmptyTestEventListener
{
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        if (!info.result()->Skipped())
            return;
        const std::string name = std::string(info.test_suite_name()) + "." + info.name();
        if (skipped().reasons.emplace(name, reasonOf(*info.result())).second)
            skipped().names.push_back(name);
    }
};

// The report file: "<skipped> of <run>", then one "<case>\t<reason>" line
// per skipped case. Without skipped cases there is none, so that a file
// left by an earlier run of the same test never speaks for this one.
void writeReport(const QString& path, int casesRun)
{
    if (skipped().names.empty()) {
        QFile::remove(path);
        return;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::string text = std::to_string(skipped().names.size()) + " of " + std::to_string(casesRun) + "\n";
    for (const std::string& name : skipped().names)
        text += name + "\t" + skipped().reasons[name] + "\n";
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !file.commit())
        std::fprintf(stderr, "could not write the skipped cases to %s\n", QFile::encodeName(path).constData());
}

} // namespace

void collectSkippedCases()
{
    // The file is this process's alone: the test executables that its
    // tests start (their children, support/TestChild.h) neither write it
    // nor end with the code of a run whose every case skipped.
    skipped().report = qEnvironmentVariable(kReportVariable);
    qunsetenv(kReportVariable);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkippedCaseCollector);
}

int reportSkippedCases(int runResult)
{
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    const int casesRun = run.test_to_run_count();
    const Skipped& cases = skipped();
    if (!cases.names.empty()) {
        std::printf("[ NOT RUN  ] %zu of %d cases could not run here:\n", cases.names.size(), casesRun);
        for (const std::string& name : cases.names)
            std::printf("[ NOT RUN  ] %s: %s\n", name.c_str(), cases.reasons.at(name).c_str());
        std::fflush(stdout);
    }
    if (cases.report.isEmpty())
        return runResult;
    writeReport(cases.report, casesRun);
    const bool everyCaseSkipped = casesRun > 0 && int(cases.names.size()) == casesRun;
    return runResult == 0 && everyCaseSkipped ? kEveryCaseSkipped : runResult;
}
