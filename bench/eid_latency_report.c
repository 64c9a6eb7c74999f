// Report of eid_latency.sh: joins the client's timed requests with the card
// reads the PC/SC shim recorded in the service, and splits each GET /eid
// into time in PC/SC calls and the service's own time.
//
//   eid_latency_report REQUESTS_FILE SHIM_DUMP
//
// REQUESTS_FILE holds eid_client's lines "PATH START_NS END_NS"; SHIM_DUMP is
// what pcsc_time_shim.so wrote on SIGUSR1. Both use CLOCK_MONOTONIC, so a
// card read (a shim session, SCardEstablishContext to SCardDisconnect)
// belongs to the GET /eid whose span holds it. Each measured GET /eid must
// hold exactly one.
//
// For one GET /eid of latency L, with its card read from instant A to B and
// P nanoseconds inside PC/SC calls:
//   service's own share = L - P, made of
//     before the card read   A - start   (request in, parse, checks, thread)
//     between PC/SC calls    (B - A) - P (the card read's own code, the
//                                         decoding of the files included: it
//                                         comes before SCardDisconnect)
//     after the card read    end - B     (JSON, reply out)
// Exit status 0 when every request was matched, 1 otherwise.
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kKinds = 9, kRelease = 1, kTransmit = 7 };

static const char* const kNames[kKinds] = {
    "SCardEstablishContext", "SCardReleaseContext", "SCardListReaders",
    "SCardConnect",          "SCardDisconnect",     "SCardBeginTransaction",
    "SCardEndTransaction",   "SCardTransmit",       "SCardGetStatusChange",
};

struct Request {
  uint64_t start, end;
};

struct Session {
  uint64_t start, end;
  uint64_t calls[kKinds];
  uint64_t ns[kKinds];
  uint64_t gapNs[kKinds];
};

// A growing array.
#define PUSH(array, count, room, value)                         \
  do {                                                          \
    if ((count) == (room)) {                                    \
      (room) = (room) ? 2 * (room) : 256;                       \
      (array) = realloc((array), (room) * sizeof *(array));     \
      if (!(array)) {                                           \
        fprintf(stderr, "eid_latency_report: out of memory\n"); \
        exit(1);                                                \
      }                                                         \
    }                                                           \
    (array)[(count)++] = (value);                               \
  } while (0)

static int cmpDouble(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static int cmpRequest(const void* a, const void* b) {
  const uint64_t x = ((const struct Request*)a)->start, y = ((const struct Request*)b)->start;
  return (x > y) - (x < y);
}

static int cmpSession(const void* a, const void* b) {
  const uint64_t x = ((const struct Session*)a)->start, y = ((const struct Session*)b)->start;
  return (x > y) - (x < y);
}

struct Stats {
  double median, p90, mean;
};

// Of n values in microseconds; sorts a copy.
static struct Stats stats(const double* v, size_t n) {
  struct Stats s = {0, 0, 0};
  if (n == 0) return s;
  double* c = malloc(n * sizeof *c);
  memcpy(c, v, n * sizeof *c);
  qsort(c, n, sizeof *c, cmpDouble);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += c[i];
  s.median = n % 2 ? c[n / 2] : (c[n / 2 - 1] + c[n / 2]) / 2;
  s.p90 = c[(n * 9 + 9) / 10 - 1];
  s.mean = sum / (double)n;
  free(c);
  return s;
}

static void row(const char* label, struct Stats s) {
  printf("  %-46s %9.1f %9.1f %9.1f\n", label, s.median, s.p90, s.mean);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s REQUESTS_FILE SHIM_DUMP\n", argv[0]);
    return 2;
  }

  struct Request *eid = NULL, *health = NULL;
  size_t eidN = 0, eidRoom = 0, healthN = 0, healthRoom = 0;
  FILE* f = fopen(argv[1], "r");
  if (!f) {
    perror("eid_latency_report: requests");
    return 1;
  }
  char path[64];
  unsigned long long a, b;
  // The service's usage over the measured requests: CPU ns, voluntary and
  // involuntary context switches; [0] for /health, [1] for /eid.
  double usage[2][3] = {{0}}, usageCount[2] = {0};
  char line[256];
  while (fgets(line, sizeof line, f)) {
    unsigned long long n, cpu, vol, invol;
    if (sscanf(line, "service %63s %llu %llu %llu %llu", path, &n, &cpu, &vol, &invol) == 5) {
      const int e = strcmp(path, "/eid") == 0;
      usage[e][0] += (double)cpu;
      usage[e][1] += (double)vol;
      usage[e][2] += (double)invol;
      usageCount[e] += (double)n;
      continue;
    }
    if (sscanf(line, "%63s %llu %llu", path, &a, &b) != 3) continue;
    const struct Request r = {a, b};
    if (strcmp(path, "/eid") == 0) PUSH(eid, eidN, eidRoom, r);
    if (strcmp(path, "/health") == 0) PUSH(health, healthN, healthRoom, r);
  }
  fclose(f);

  struct Session* sessions = NULL;
  size_t sessionN = 0, sessionRoom = 0;
  uint64_t totalCalls[kKinds] = {0};
  unsigned long long dropped = 0;
  f = fopen(argv[2], "r");
  if (!f) {
    perror("eid_latency_report: shim dump");
    return 1;
  }
  char word[64];
  while (fscanf(f, "%63s", word) == 1) {
    if (strcmp(word, "total") == 0) {
      char name[64];
      if (fscanf(f, "%63s %llu %llu", name, &a, &b) != 3) break;
      for (int k = 0; k < kKinds; ++k) {
        if (strcmp(name, kNames[k]) == 0) totalCalls[k] = a;
      }
    } else if (strcmp(word, "session") == 0) {
      struct Session s;
      if (fscanf(f, "%llu %llu", &a, &b) != 2) break;
      s.start = a;
      s.end = b;
      for (int k = 0; k < kKinds; ++k) {
        unsigned long long c;
        if (fscanf(f, "%llu %llu %llu", &a, &b, &c) != 3) goto done;
        s.calls[k] = a;
        s.ns[k] = b;
        s.gapNs[k] = c;
      }
      PUSH(sessions, sessionN, sessionRoom, s);
    } else if (strcmp(word, "dropped") == 0) {
      if (fscanf(f, "%llu", &dropped) != 1) break;
    }
  }
done:
  fclose(f);
  if (eidN == 0 || healthN == 0) {
    fprintf(stderr, "eid_latency_report: no measured requests\n");
    return 1;
  }
  if (dropped) fprintf(stderr, "eid_latency_report: the shim dropped %llu card reads\n", dropped);

  // PC/SC calls made outside any card read (the shim's totals against the
  // sum of its sessions, warm-up included): should be none but the release
  // of the context, which comes after the reply.
  uint64_t outside = 0;
  for (int k = 0; k < kKinds; ++k) {
    if (k == kRelease) continue;
    uint64_t inSessions = 0;
    for (size_t i = 0; i < sessionN; ++i) inSessions += sessions[i].calls[k];
    outside += totalCalls[k] - inSessions;
  }

  qsort(eid, eidN, sizeof *eid, cmpRequest);
  qsort(sessions, sessionN, sizeof *sessions, cmpSession);

  double *latency = calloc(eidN, sizeof(double)), *pcsc = calloc(eidN, sizeof(double)),
         *own = calloc(eidN, sizeof(double)), *before = calloc(eidN, sizeof(double)),
         *between = calloc(eidN, sizeof(double)), *after = calloc(eidN, sizeof(double)),
         *healthLatency = calloc(healthN, sizeof(double));
  double kindNs[kKinds] = {0}, kindCalls[kKinds] = {0}, kindGapNs[kKinds] = {0};
  uint64_t minTransmit = UINT64_MAX, maxTransmit = 0;
  size_t unmatched = 0, s = 0;
  for (size_t i = 0; i < eidN; ++i) {
    while (s < sessionN && sessions[s].start < eid[i].start) ++s;
    size_t inside = 0, match = s;
    for (size_t j = s; j < sessionN && sessions[j].start <= eid[i].end; ++j) {
      if (sessions[j].end <= eid[i].end) {
        ++inside;
        match = j;
      }
    }
    if (inside != 1) {
      ++unmatched;
      continue;
    }
    const struct Session* m = &sessions[match];
    uint64_t p = 0;
    for (int k = 0; k < kKinds; ++k) {
      p += m->ns[k];
      kindNs[k] += (double)m->ns[k];
      kindCalls[k] += (double)m->calls[k];
      kindGapNs[k] += (double)m->gapNs[k];
    }
    if (m->calls[kTransmit] < minTransmit) minTransmit = m->calls[kTransmit];
    if (m->calls[kTransmit] > maxTransmit) maxTransmit = m->calls[kTransmit];
    const size_t n = i - unmatched;
    latency[n] = (double)(eid[i].end - eid[i].start) / 1e3;
    pcsc[n] = (double)p / 1e3;
    own[n] = latency[n] - pcsc[n];
    before[n] = (double)(m->start - eid[i].start) / 1e3;
    between[n] = (double)(m->end - m->start - p) / 1e3;
    after[n] = (double)(eid[i].end - m->end) / 1e3;
  }
  if (unmatched) {
    fprintf(stderr,
            "eid_latency_report: %zu GET /eid without exactly one card read inside "
            "(%zu card reads recorded)\n",
            unmatched, sessionN);
    return 1;
  }
  for (size_t i = 0; i < healthN; ++i) {
    healthLatency[i] = (double)(health[i].end - health[i].start) / 1e3;
  }

  const struct Stats full = stats(latency, eidN), floor = stats(healthLatency, healthN),
                     share = stats(own, eidN), inPcsc = stats(pcsc, eidN);
  printf("  %-46s %9s %9s %9s\n", "microseconds", "median", "p90", "mean");
  row("full GET /eid latency", full);
  row("GET /health latency (the HTTP floor)", floor);
  row("time in PC/SC calls, per GET /eid", inPcsc);
  row("service's own share = latency - PC/SC", share);
  row("  before the card read (request in, checks)", stats(before, eidN));
  row("  in the card read, between PC/SC calls", stats(between, eidN));
  row("  after the card read (JSON, reply out)", stats(after, eidN));
  // "gap before": the service's own time between the previous PC/SC call's
  // return and this call (the decoding comes before SCardDisconnect).
  printf("\n  PC/SC calls, per GET /eid:%22s %9s %8s %14s\n", "calls", "mean us", "share",
         "gap before us");
  for (int k = 0; k < kKinds; ++k) {
    printf("    %-34s %8.2f %9.1f %7.1f%% %14.1f\n", kNames[k], kindCalls[k] / (double)eidN,
           kindNs[k] / (double)eidN / 1e3,
           inPcsc.mean > 0 ? 100.0 * kindNs[k] / (double)eidN / 1e3 / inPcsc.mean : 0,
           kindGapNs[k] / (double)eidN / 1e3);
  }
  if (usageCount[0] > 0 && usageCount[1] > 0) {
    printf("\n  the service's threads, per request:    %10s %10s\n", "GET /eid", "GET /health");
    printf("    %-36s %10.1f %10.1f\n", "on a CPU (us; PC/SC library included)",
           usage[1][0] / usageCount[1] / 1e3, usage[0][0] / usageCount[0] / 1e3);
    printf("    %-36s %10.2f %10.2f\n", "voluntary context switches", usage[1][1] / usageCount[1],
           usage[0][1] / usageCount[0]);
    printf("    %-36s %10.2f %10.2f\n", "involuntary context switches", usage[1][2] / usageCount[1],
           usage[0][2] / usageCount[0]);
  }
  printf("\n  card commands per GET /eid (SCardTransmit): ");
  if (minTransmit == maxTransmit) {
    printf("%llu, every request\n", (unsigned long long)minTransmit);
  } else {
    printf("%llu to %llu, mean %.2f\n", (unsigned long long)minTransmit,
           (unsigned long long)maxTransmit, kindCalls[kTransmit] / (double)eidN);
  }
  if (outside)
    printf("  warning: %llu PC/SC calls outside any card read\n", (unsigned long long)outside);
  printf("  service's own share / HTTP floor: %.2fx (medians), %.2fx (means)\n",
         floor.median > 0 ? share.median / floor.median : 0,
         floor.mean > 0 ? share.mean / floor.mean : 0);
  const int met = share.median < 1000 && share.mean < 1000;
  printf(
      "\ngoal: the service's own share of a GET /eid < 1 ms (median %.1f us, mean %.1f us): %s\n",
      share.median, share.mean, met ? "met" : "MISSED");
  // Each GET /eid against the PC/SC calls it made, request by request: what
  // the request costs beyond its card commands (the context is kept, so
  // none of it is a context made and released).
  double* ratio = calloc(eidN, sizeof(double));
  for (size_t i = 0; i < eidN; ++i) ratio[i] = pcsc[i] > 0 ? latency[i] / pcsc[i] : 0;
  qsort(ratio, eidN, sizeof *ratio, cmpDouble);
  const double ratioMedian =
      eidN % 2 ? ratio[eidN / 2] : (ratio[eidN / 2 - 1] + ratio[eidN / 2]) / 2;
  printf(
      "goal: a GET /eid <= 1.05x the time of its PC/SC calls (median %.3fx, middle half "
      "%.3fx to %.3fx): %s\n",
      ratioMedian, ratio[eidN / 4], ratio[(eidN * 3) / 4], ratioMedian <= 1.05 ? "met" : "MISSED");
  return 0;
}
