// Processor probe of the platform library: feature bits, number of logical
// processors and clock. The probe runs once, before main().
#pragma once

#include <cstdint>

// Feature bits of OrvCpu_HasFeature.
enum
{
    kOrvCpuSSE2 = 2,
    kOrvCpuSSE3 = 3,
    kOrvCpuSSSE3 = 4,
    kOrvCpuSSE41 = 5,
    kOrvCpuSSE42 = 6,
    kOrvCpuSSE4a = 7,
    kOrvCpuAlwaysSet = 9,
    kOrvCpuTwoOrMore = 10,
    kOrvCpuFourOrMore = 11,
    kOrvCpuHyperThreading = 14,
    kOrvCpuAVX = 15,
    kOrvCpuAVX2 = 16,
};

// Runs the probe (only the first call does work); always true.
bool OrvCpu_Detect();

// Runs the processor identification instruction for the leaf and sub-leaf,
// stores its four registers and returns EAX. All 0 on processors without it.
uint32_t OrvCpu_Query(uint32_t leaf, uint32_t subLeaf, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx);

// Number of logical processors, at least 1.
int OrvCpu_GetProcessorCount();

// Processor clock in MHz, 0 when the system does not tell.
uint32_t OrvCpu_GetClockMHz();

// The feature bit (number modulo 32) of the probe's feature word.
bool OrvCpu_HasFeature(unsigned int bit);
