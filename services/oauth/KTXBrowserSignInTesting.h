// Test seam of the sign-in in the desktop's browser: tests take the
// redirect on a port of their own (never the registered one, which the
// program on the same machine may hold) and shorten the 10-minute time-out.
// The program never calls it.
#pragma once

#include <QtGlobal>

// The port every redirect is taken on from now on, whatever port was
// registered (0: the registered one).
void KTXBrowserSignIn_SetPortForTesting(quint16 port);
// How long a sign-in waits for the browser's answer (0: 10 minutes).
void KTXBrowserSignIn_SetTimeoutForTesting(int timeoutMs);
// The registered port and the 10 minutes again.
void KTXBrowserSignIn_ResetForTesting();
