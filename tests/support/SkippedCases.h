// The cases of a test run that could not run on this machine (GTEST_SKIP:
// no root, no namespaces, no X server ...), each with the reason it gave,
// so that a skip never passes for a pass. The test main collects them and,
// after GoogleTest's summary, lists them, one "[ NOT RUN  ] <case>: <reason>"
// line each.
//
// Run as a suite's CTest test, whose registration names a file in
// TP_TEST_SKIPPED_CASES (tests/CMakeLists.txt), the executable also writes
// them there (no file when every case ran), for scripts/test to list after
// the run, and ends with kEveryCaseSkipped when it ran cases and every one
// of them skipped: CTest then reports the test as skipped, not passed.
#pragma once

// CTest's SKIP_RETURN_CODE of the suites (77, the usual code for "could not
// run here").
constexpr int kEveryCaseSkipped = 77;

// Starts collecting; called after GoogleTest's initialisation.
void collectSkippedCases();

// Called with the result of RUN_ALL_TESTS(): lists and writes the skipped
// cases and answers the executable's exit code.
int reportSkippedCases(int runResult);
