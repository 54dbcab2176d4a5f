// Child processes of a test executable: a test runs a registered function of
// its own executable in a fresh process, before any application object
// exists there (for what must happen before it, or in a process of its own).
//
//   TP_TEST_CHILD(PrintFontSize) { ...; return 0; }   // in a test file
//   const TestChildResult result = runTestChild("PrintFontSize", environment);
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

using TestChildMain = int (*)(int argc, char** argv);

struct TestChildRegistration
{
    TestChildRegistration(const char* name, TestChildMain main);
};

#define TP_TEST_CHILD(name)                                                                                            \
    static int tpTestChild_##name(int argc, char** argv);                                                              \
    static const TestChildRegistration tpTestChildRegistration_##name(#name, &tpTestChild_##name);                     \
    static int tpTestChild_##name([[maybe_unused]] int argc, [[maybe_unused]] char** argv)

struct TestChildResult
{
    bool finished = false; // false: it did not start or did not end in time
    int exitCode = -1;
    QByteArray output; // standard output and standard error, merged
};

// Runs the child function of that name in a new process of this executable
// with the given environment and arguments, and waits for it to end.
TestChildResult runTestChild(const char* name, QProcessEnvironment environment,
                             const QStringList& arguments = QStringList(), int timeoutMs = 60000);

// The exit code of a child that cannot set up what its tests need (a
// namespace the machine does not allow): the parent test is skipped.
constexpr int kTestChildCannotRun = 77;

// In a child that runs tests of its own executable: the tests the filter
// names, the disabled ones too (a test only a child may run is disabled, so
// that the executable's own run passes over it), under an application
// object of the child's own. Answers their verdict as the exit code.
int runTestsInChild(const char* filter, int argc, char** argv);

// In the parent test: runs that child and expects it to have run and passed
// the given number of tests; skips the test, with the child's output, when
// the child answered kTestChildCannotRun.
void expectChildTestsPass(const char* name, const QProcessEnvironment& environment, int tests = 1,
                          int timeoutMs = 60000);

// Called by the test main: when the environment asks for a child function,
// runs it and stores its exit code in *exitCode, returning true.
bool runRequestedTestChild(int argc, char** argv, int* exitCode);
