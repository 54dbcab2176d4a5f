// Socket settings of the platform library.
#pragma once

// Switches the socket to non-blocking mode; true on success.
bool OrvNet_SetNonBlocking(int socket);
