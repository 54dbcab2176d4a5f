// Test seam of the service addresses: tests point a service at a local
// server, answer host lookups without DNS (failing, or slow as a silent
// name server is) and shorten the request time-out. The program never calls
// it.
#pragma once

#include "services/oauth/KTXServiceEndpoints.h"

#include <functional>

void KTXServiceEndpoints_SetForTesting(AccountType type, const KTXServiceEndpoint& endpoint);
// The lookup that answers KTXServiceEndpoints::lookupHost from now on in
// place of the system's (empty: the system's again). It is called on a
// lookup thread, never on the thread that asked, and may take its time; it
// must be safe to call from any thread and keep what it uses alive itself,
// since a lookup may still run after the test that set it.
void KTXServiceEndpoints_SetHostLookupForTesting(std::function<QHostInfo(const QString&)> lookup);
// The request time-out of network managers made from now on, and of the
// requests the OAuth connections start from now on (0: the built-in one).
void KTXServiceEndpoints_SetRequestTimeoutForTesting(int timeoutMs);
// The overall limit of requests started from now on (0: the built-in one).
void KTXServiceEndpoints_SetRequestLimitForTesting(int limitMs);
// Back to the built-in addresses, the system's lookup, time-out and limit.
void KTXServiceEndpoints_ResetForTesting();
