// Test seam of the OAuth requestors: tests shorten how long a request may
// wait in line. The program never calls it.
#pragma once

// The waiting deadline of requests made from now on, in milliseconds (0: the
// built-in KTXOAuthRequestor::kWaitingDeadlineMs).
void KTXOAuthRequestor_SetWaitingDeadlineForTesting(int deadlineMs);
