// Test seam of the service addresses: tests point a service at a local
// server, make host lookups fail without DNS and shorten the request
// time-out. The program never calls it.
#pragma once

#include "services/oauth/KTXServiceEndpoints.h"

#include <functional>

void KTXServiceEndpoints_SetForTesting(AccountType type, const KTXServiceEndpoint& endpoint);
void KTXServiceEndpoints_SetHostLookupForTesting(std::function<QHostInfo(const QString&)> lookup);
// The request time-out of network managers made from now on, and of the
// requests the OAuth connections start from now on (0: the built-in one).
void KTXServiceEndpoints_SetRequestTimeoutForTesting(int timeoutMs);
// The overall limit of requests started from now on (0: the built-in one).
void KTXServiceEndpoints_SetRequestLimitForTesting(int limitMs);
// Back to the built-in addresses, the system's lookup, time-out and limit.
void KTXServiceEndpoints_ResetForTesting();
