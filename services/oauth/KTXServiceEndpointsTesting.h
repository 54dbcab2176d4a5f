// Test seam of the service addresses: tests point a service at a local
// server and make host lookups fail without DNS. The program never calls it.
#pragma once

#include "services/oauth/KTXServiceEndpoints.h"

#include <functional>

void KTXServiceEndpoints_SetForTesting(AccountType type, const KTXServiceEndpoint& endpoint);
void KTXServiceEndpoints_SetHostLookupForTesting(std::function<QHostInfo(const QString&)> lookup);
// Back to the built-in addresses and the system's lookup.
void KTXServiceEndpoints_ResetForTesting();
