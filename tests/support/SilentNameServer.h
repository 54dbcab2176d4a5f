// A name server that takes every query and never answers (a lost VPN, a
// captive network), for a test child whose host lookups through the
// system's resolver (libcurl's) must hang: the process gets network and
// mount namespaces of its own with the loopback up, the server's socket on
// 127.0.0.1 port 53, and the system's name files sending every host lookup
// there alone, with the resolver's time-out at 5 s and two tries (10 s).
//
// The names and the addresses lead nowhere else: the child reaches only its
// own loopback.
#pragma once

#include <string>

// Call while the process has one thread (before the application object);
// folder takes the name files put over the system's. False, with the
// reason on the standard output, when the system does not allow it (no
// namespaces for this user).
bool useSilentNameServer(const std::string& folder);

// Whether the name server has been asked for the host (lower case, without
// a final dot); the query stays unanswered.
bool silentNameServerAsked(const std::string& host);

// A test child whose tests run behind the silent name server, and the
// parent test that runs it:
//
//   TP_TEST_CHILD(Name) { return runTestsBehindSilentNameServer("Name.*", argc, argv); }
//   TEST(Names, ...) { expectTestsPassBehindSilentNameServer("Name"); }
//
// The child answers kTestChildCannotRun (the parent test is skipped) where
// the system allows no name server of its own; the parent gives it a
// temporary folder for the name files and the offscreen platform.
int runTestsBehindSilentNameServer(const char* filter, int argc, char** argv);
void expectTestsPassBehindSilentNameServer(const char* child);
