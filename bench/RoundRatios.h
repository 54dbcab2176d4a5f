// A ratio judged over several rounds. Each round measures the baseline and
// the subject interleaved, a number of pairs back to back, and its ratio is
// the median of its pairs' ratios (subject / baseline); the figure judged is
// the median of the rounds' ratios. A stretch in which the machine is busy
// spoils a round, not the verdict, while a slower subject raises every
// round: a benchmark whose margin is a few percent fails on a regression,
// not by chance.
#pragma once

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace roundratios {

inline double median(std::vector<double> values)
{
    if (values.empty())
        return -1.0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Every round's ratio, in the order measured.
struct Rounds
{
    std::vector<double> ratios;
    bool failed = false; // a measurement did not complete

    double median() const { return roundratios::median(ratios); }
};

// Measures rounds x pairs interleaved pairs: measurePair(round, pair) measures
// the baseline and the subject once each and answers subject / baseline, or a
// negative value when a measurement did not complete (then the rounds stop
// and the answer is marked failed).
template <typename MeasurePair> Rounds measureRounds(int rounds, int pairs, MeasurePair&& measurePair)
{
    Rounds result;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> ratios;
        for (int pair = 0; pair < pairs; ++pair) {
            const double ratio = measurePair(round, pair);
            if (ratio < 0) {
                result.failed = true;
                return result;
            }
            ratios.push_back(ratio);
        }
        result.ratios.push_back(median(std::move(ratios)));
    }
    return result;
}

// Prints every round's ratio and their median, and with a target (above 0)
// whether the median is at most the target; answers whether it is (without a
// target: whether every round was measured).
inline bool printRounds(const char* indent, const Rounds& rounds, double target = 0)
{
    std::printf("%srounds:", indent);
    for (const double ratio : rounds.ratios)
        std::printf(" %.3f", ratio);
    if (rounds.failed)
        std::printf(" (a measurement did not complete)");
    bool met = !rounds.failed && !rounds.ratios.empty();
    if (target > 0) {
        met = met && rounds.median() <= target;
        std::printf("; median %.3f (target: at most %.2f): %s\n", rounds.median(), target, met ? "met" : "NOT met");
    } else {
        std::printf("; median %.3f\n", rounds.median());
    }
    return met;
}

} // namespace roundratios
