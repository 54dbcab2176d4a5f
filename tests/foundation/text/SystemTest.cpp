// Error texts, the processor probe and the socket setting.
#include "foundation/orv/OrvCpu.h"
#include "foundation/orv/OrvError.h"
#include "foundation/orv/OrvNet.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(OrvError, LastErrorText)
{
    // An errno of 0 means no error and gives an empty text, not "0: ...".
    errno = 0;
    EXPECT_EQ(OrvError_GetLastErrorText(), "");

    for (int code : {ENOENT, EACCES, EINTR}) {
        SCOPED_TRACE(code);
        const std::string expected = std::to_string(code) + ": " + strerror(code);
        // Set after the expected text is built, since those calls may change errno themselves.
        errno = code;
        EXPECT_EQ(OrvError_GetLastErrorText(), expected);
        EXPECT_EQ(errno, code); // reading it leaves the error in place
    }
    errno = 99999;
    // rfind with position 0 can only match at the start. The wording after the prefix is left open
    // because it depends on the C library.
    EXPECT_EQ(OrvError_GetLastErrorText().rfind("99999: ", 0), 0u);
    errno = 0;
}

TEST(OrvCpu, Probe)
{
    EXPECT_TRUE(OrvCpu_Detect());
    const int count = OrvCpu_GetProcessorCount();
    EXPECT_GE(count, 1);
    EXPECT_EQ(count, sysconf(_SC_NPROCESSORS_ONLN));
    // Only an upper bound is checked, so 0 is accepted as well.
    EXPECT_LT(OrvCpu_GetClockMHz(), 100000u);

    EXPECT_TRUE(OrvCpu_HasFeature(kOrvCpuAlwaysSet));
    EXPECT_TRUE(OrvCpu_HasFeature(kOrvCpuAlwaysSet + 32)); // bit numbers wrap at 32
    EXPECT_EQ(OrvCpu_HasFeature(kOrvCpuTwoOrMore), count >= 2);
    EXPECT_EQ(OrvCpu_HasFeature(kOrvCpuFourOrMore), count >= 4);
    for (unsigned int bit : {0, 1, 8, 12, 13, 17, 20, 31})
        EXPECT_FALSE(OrvCpu_HasFeature(bit)) << bit;

#if defined(__x86_64__)
    EXPECT_TRUE(OrvCpu_HasFeature(kOrvCpuSSE2)); // every x86-64 processor has it
    uint32_t eax = 1, ebx = 1, ecx = 1, edx = 1;
    EXPECT_GE(OrvCpu_Query(0, 0, eax, ebx, ecx, edx), 1u); // the highest standard leaf
    // CPUID leaf 0 puts the highest standard leaf into eax, so the returned value and the register
    // must agree.
    EXPECT_EQ(eax, OrvCpu_Query(0, 0, eax, ebx, ecx, edx));
    OrvCpu_Query(1, 0, eax, ebx, ecx, edx);
    // Bit 28 of ecx in leaf 1 is the processor's AVX flag.
    EXPECT_EQ(OrvCpu_HasFeature(kOrvCpuAVX), ((ecx >> 28) & 1) != 0);
#endif
}

TEST(OrvNet, SetNonBlocking)
{
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    EXPECT_TRUE(OrvNet_SetNonBlocking(sockets[0]));
    EXPECT_TRUE(fcntl(sockets[0], F_GETFL) & O_NONBLOCK);
    char byte;
    // The other end stays open and sends nothing, so on a blocking socket this call would wait
    // forever.
    EXPECT_EQ(recv(sockets[0], &byte, 1, 0), -1); // nothing to read: returns at once
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    EXPECT_TRUE(OrvNet_SetNonBlocking(sockets[0])); // twice is fine
    close(sockets[0]);
    close(sockets[1]);

    // An invalid descriptor is reported as false.
    EXPECT_FALSE(OrvNet_SetNonBlocking(-1));
}

} // namespace
