/*
 * Probes the processor once and answers later questions from the stored result. The probe combines
 * CPUID feature bits, the count of online processors and the clock rate from /proc/cpuinfo. A
 * static initialiser triggers it at start, and because the result is a function-local static, a
 * call from another initialiser that runs earlier gets a complete result too.
 */
#include "foundation/orv/OrvCpu.h"

#include <cmath>
#include <fstream>
#include <string>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define ORV_HAVE_CPUID 1
#endif

namespace {

struct ProbeResult
{
    uint32_t features = 0;
    int processorCount = 1;
    uint32_t clockMHz = 0;
};

bool Bit(uint32_t value, int bit)
{
    return (value >> bit) & 1u;
}

// The first "cpu MHz" line of /proc/cpuinfo, rounded; 0 when there is none.
uint32_t ReadClockMHz()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // Only the first matching line counts. For "cpu MHz : 2599.998" the text after the colon
        // is parsed, with its leading blank skipped, and rounds to 2600.
        if (line.compare(0, 7, "cpu MHz") != 0)
            continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            return 0;
        try {
            const double mhz = std::stod(line.substr(colon + 1));
            // The range test comes before the rounding so that the result fits 32 bits; a NaN
            // fails it as well and gives 0.
            return mhz > 0 && mhz < 4294967295.0 ? static_cast<uint32_t>(std::lround(mhz)) : 0;
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

ProbeResult RunProbe()
{
    ProbeResult result;
    uint32_t eax, ebx, ecx, edx;
    bool hyperThreading = false, sse2 = false, sse3 = false, ssse3 = false, sse41 = false, sse42 = false;
    bool sse4a = false, avx = false, avx2 = false;

    // Leaf 0 reports the highest basic leaf. Each later leaf is read only if it is covered, since
    // a query beyond the limit can return unrelated data. Without CPUID the answer is 0 and the
    // flags stay false.
    const uint32_t highestLeaf = OrvCpu_Query(0, 0, eax, ebx, ecx, edx);
    if (highestLeaf >= 1) {
        OrvCpu_Query(1, 0, eax, ebx, ecx, edx);
        hyperThreading = Bit(edx, 28);
        sse2 = Bit(edx, 26);
        sse3 = Bit(ecx, 0);
        ssse3 = Bit(ecx, 9);
        sse41 = Bit(ecx, 19);
        sse42 = Bit(ecx, 20);
        avx = Bit(ecx, 28);
    }
    if (highestLeaf >= 7) {
        OrvCpu_Query(7, 0, eax, ebx, ecx, edx);
        avx2 = Bit(ebx, 5);
    }
    // Extended leaves have a limit of their own, reported by leaf 0x80000000.
    const uint32_t highestExtendedLeaf = OrvCpu_Query(0x80000000u, 0, eax, ebx, ecx, edx);
    if (highestExtendedLeaf >= 0x80000001u) {
        OrvCpu_Query(0x80000001u, 0, eax, ebx, ecx, edx);
        sse4a = Bit(ecx, 6);
    }

    // sysconf gives -1 on failure, which becomes 1 processor. The count is a snapshot, so
    // processors brought online later do not show.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    result.processorCount = online > 0 ? static_cast<int>(online) : 1;
    result.clockMHz = ReadClockMHz();

    // This bit is set on every machine, so the mask is never zero after a probe.
    uint32_t features = 1u << kOrvCpuAlwaysSet;
    const auto set = [&features](bool on, int bit) {
        if (on)
            features |= 1u << bit;
    };
    set(sse2, kOrvCpuSSE2);
    set(sse3, kOrvCpuSSE3);
    set(ssse3, kOrvCpuSSSE3);
    set(sse41, kOrvCpuSSE41);
    set(sse42, kOrvCpuSSE42);
    set(sse4a, kOrvCpuSSE4a);
    set(result.processorCount >= 2, kOrvCpuTwoOrMore);
    set(result.processorCount >= 4, kOrvCpuFourOrMore);
    set(hyperThreading, kOrvCpuHyperThreading);
    set(avx, kOrvCpuAVX);
    set(avx2, kOrvCpuAVX2);
    result.features = features;
    return result;
}

const ProbeResult& Probe()
{
    // Initialised on the first call, and C++ makes threads that arrive meanwhile wait for it.
    static const ProbeResult result = RunProbe();
    return result;
}

// The probe runs once before main().
[[maybe_unused]] const bool gProbedAtStart = OrvCpu_Detect();

} // namespace

bool OrvCpu_Detect()
{
    Probe();
    return true;
}

uint32_t OrvCpu_Query(uint32_t leaf, uint32_t subLeaf, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx)
{
    // Cleared first so that a build without CPUID returns zeros, which RunProbe reads as no
    // leaves.
    eax = ebx = ecx = edx = 0;
#ifdef ORV_HAVE_CPUID
    // Passes the subleaf explicitly because leaf 7 selects its data by it.
    __cpuid_count(leaf, subLeaf, eax, ebx, ecx, edx);
#endif
    return eax;
}

int OrvCpu_GetProcessorCount()
{
    return Probe().processorCount;
}

uint32_t OrvCpu_GetClockMHz()
{
    return Probe().clockMHz;
}

bool OrvCpu_HasFeature(unsigned int bit)
{
    // The remainder keeps the shift below the width of the mask, so bit 33 asks for bit 1.
    return Bit(Probe().features, static_cast<int>(bit % 32));
}
