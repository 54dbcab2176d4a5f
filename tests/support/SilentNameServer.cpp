#include "support/SilentNameServer.h"

#include "support/TestChild.h"
#include "support/TestSupport.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace {

// Where the parent tells its child the folder for the name files.
constexpr char kNameFilesFolder[] = "TP_SILENT_NAME_SERVER_FOLDER";

// The server's socket, and the hosts asked for so far.
int serverSocket = -1;
std::set<std::string> askedHosts;

// The host a DNS query asks for (its first question's name, in lower
// case), or "" when the datagram holds none.
std::string questionOf(const unsigned char* data, size_t size)
{
    std::string host;
    size_t at = 12; // the header
    while (at < size && data[at] != 0) {
        const size_t length = data[at];
        if (length > 63 || at + 1 + length > size)
            return std::string();
        if (!host.empty())
            host += '.';
        for (size_t i = 0; i < length; ++i)
            host += char(std::tolower(data[at + 1 + i]));
        at += 1 + length;
    }
    return at < size ? host : std::string();
}

// Writes a file of the folder and puts it over the system's file at target.
bool placeOver(const std::string& folder, const char* name, const std::string& content, const char* target)
{
    const std::string path = folder + "/" + name;
    writeFile(path, content);
    if (::mount(path.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
        std::printf("Cannot put %s over %s: %s\n", path.c_str(), target, std::strerror(errno));
        return false;
    }
    return true;
}

bool bringLoopbackUp()
{
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0)
        return false;
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(control, SIOCGIFFLAGS, &loopback) == 0;
    if (up) {
        loopback.ifr_flags |= IFF_UP;
        up = ::ioctl(control, SIOCSIFFLAGS, &loopback) == 0;
    }
    const int error = errno;
    ::close(control);
    errno = error;
    return up;
}

} // namespace

bool useSilentNameServer(const std::string& folder)
{
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::printf("No private network and mount namespaces: %s\n", std::strerror(errno));
        return false;
    }
    if (!bringLoopbackUp()) {
        std::printf("Cannot bring the loopback up: %s\n", std::strerror(errno));
        return false;
    }
    serverSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (serverSocket < 0 || ::bind(serverSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::printf("Cannot open the name server's socket: %s\n", std::strerror(errno));
        return false;
    }
    if (!placeOver(folder, "resolv.conf", "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n", "/etc/resolv.conf") ||
        !placeOver(folder, "nsswitch.conf", "hosts: files dns\n", "/etc/nsswitch.conf"))
        return false;
    // A name service cache would answer from outside.
    struct stat info;
    if (::stat("/run/nscd", &info) == 0 && ::mount("tmpfs", "/run/nscd", "tmpfs", 0, "size=16k") != 0) {
        std::printf("Cannot hide the name service cache: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

bool silentNameServerAsked(const std::string& host)
{
    unsigned char datagram[512];
    ssize_t size = 0;
    while (serverSocket >= 0 && (size = ::recv(serverSocket, datagram, sizeof datagram, MSG_DONTWAIT)) >= 0)
        askedHosts.insert(questionOf(datagram, size_t(size)));
    return askedHosts.count(host) > 0;
}

int runTestsBehindSilentNameServer(const char* filter, int argc, char** argv)
{
    if (!useSilentNameServer(qEnvironmentVariable(kNameFilesFolder).toStdString()))
        return kTestChildCannotRun;
    return runTestsInChild(filter, argc, argv);
}

void expectTestsPassBehindSilentNameServer(const char* child)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kNameFilesFolder), folder.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    expectChildTestsPass(child, environment);
}
