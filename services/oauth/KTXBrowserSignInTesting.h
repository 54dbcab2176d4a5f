// Test seam of the sign-in in the desktop's browser: tests take the
// redirect on a port of their own (never the registered one, which the
// program on the same machine may hold) and shorten the 10-minute time-out
// and the 10 s a connection has for its request head. The program never
// calls it.
#pragma once

#include <QtGlobal>

// The port every redirect is taken on from now on, whatever port was
// registered (0: the registered one).
void KTXBrowserSignIn_SetPortForTesting(quint16 port);
// How long a sign-in waits for the browser's answer (0: 10 minutes).
void KTXBrowserSignIn_SetTimeoutForTesting(int timeoutMs);
// How long a connection to the listener of a sign-in begun from now on may
// take to send its whole request head (0: 10 s).
void KTXBrowserSignIn_SetRequestHeadTimeoutForTesting(int timeoutMs);
// The registered port, the 10 minutes and the 10 s again.
void KTXBrowserSignIn_ResetForTesting();
