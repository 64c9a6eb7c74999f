// What the card benchmarks share: running beside a private pcscd with the
// virtual card in its first vpcd reader, and reporting medians and maxima.
#pragma once

#include <sys/types.h>
#include <winscard.h>

#include <chrono>
#include <vector>

namespace ordivex::bench {

using Clock = std::chrono::steady_clock;

// The reader the virtual card goes in.
inline constexpr char kReader[] = "Virtual PCD 00 00";

// Outside the private pcscd's namespaces, runs this program again through
// tests/with_pcscd.sh with the same arguments and does not return; inside,
// returns.
void runBesidePcscd(int argc, char** argv);

// Waits until the reader's card is present (true) or absent (false); the
// time PC/SC reported it.
Clock::time_point waitCard(SCARDCONTEXT context, bool present);

// Puts the virtual eID card in the reader; its process id, or -1.
pid_t startCard();
// Takes it out again: ends the process and waits for it.
void stopCard(pid_t card);

// Milliseconds from a duration.
double ms(Clock::duration d);

// The median of `v`.
double median(std::vector<double> v);

// One line: the median and the maximum of `v`, and the median as a ratio
// to `baselineMedian` (if above 0) described by `baselineName`.
void report(const char* name, std::vector<double> v, double baselineMedian,
            const char* baselineName);

}  // namespace ordivex::bench
