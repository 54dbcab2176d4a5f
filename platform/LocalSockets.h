// Owner-only Unix stream sockets for the links to plugins of other programs
// that run as the same user (the XSplit plugin's two sockets).
//
// A listening socket is created with mode 0600 in a private folder of the
// user; a file that a crashed run left behind is replaced only when it is a
// socket of the user's on which nobody accepts. Every peer, accepted or
// connected, is checked with SO_PEERCRED and refused when it runs as another
// user. Every descriptor is non-blocking and close-on-exec; the caller owns
// it and closes it with close().
//
// Nothing here logs: a failure gives -1 (or false) and a short reason in the
// error text for the caller's log. The functions keep no state and may be
// called from any thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// The longest path a socket address holds (without its terminating NUL).
size_t maxLocalSocketPathLength();

// The path of the socket named name in the per-user runtime folder, which is
// made sure to be a private folder (see ensurePrivateFolder). Empty, with a
// reason, when the folder is unsafe or the path too long for a socket
// address.
std::string localSocketPath(const std::string& name, std::string* error = nullptr);

// Identity of a socket file this process bound, so that only that file is
// removed again.
struct LocalSocketFile
{
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

// Binds and listens on path with mode 0600 (backlog: a few pending
// connections). An existing file at the path is removed only when it is a
// socket of the calling user on which nobody accepts a connection; anything
// else (a live socket, another user's file, a regular file, a folder, a
// symlink) is refused. The listening descriptor, or -1 with a reason.
int listenLocalSocket(const std::string& path, LocalSocketFile* file, std::string* error = nullptr);

// Removes the socket file bound by listenLocalSocket, unless the path now
// names another file.
void removeLocalSocketFile(const LocalSocketFile& file);

// Accepts one pending connection. The descriptor of a peer of the calling
// user; -1 when none is pending (error left empty) or the peer was refused
// and closed (with the reason).
int acceptLocalPeer(int listenFd, std::string* error = nullptr);

// Connects to path without blocking. The descriptor of a listening peer of
// the calling user; -1 when nobody listens there or its backlog is full
// (error left empty), or with a reason when the listener runs as another
// user (then closed) or the connect fails otherwise. refused, when given,
// tells whether a socket file is there on which nobody accepts yet (not
// listening, or its backlog full), as against no file at all. A listener
// whose process is ending (every thread of the process that listened has
// begun to exit) accepts nothing more: its connection is closed, and it
// counts as refused.
int connectLocalSocket(const std::string& path, std::string* error = nullptr, bool* refused = nullptr);

// True when the peer of a connected socket runs as the calling user.
bool isOwnPeer(int fd, std::string* error = nullptr);

// True when the peer of a connected socket has closed its end (or the
// socket failed); does not consume data.
bool isPeerGone(int fd);

// Writes all bytes with MSG_NOSIGNAL, waiting at most timeoutMs in total for
// room in the socket. The number of bytes written: the whole length on
// success, less on a time-out or error (with the reason).
size_t writeAllLocal(int fd, const void* data, size_t length, int timeoutMs, std::string* error = nullptr);

} // namespace platform
