// LD_PRELOAD shim for eid_latency.sh: measures the wall time a process spends
// inside the PC/SC client library.
//
//   cc -shared -fPIC -O2 $(pkg-config --cflags libpcsclite) -o pcsc_time_shim.so
//      pcsc_time_shim.c -ldl
//   PCSC_TIME_SHIM_OUT=/tmp/pcsc.txt LD_PRELOAD=./pcsc_time_shim.so ordivex
//   kill -USR1 <pid>      # writes /tmp/pcsc.txt (through a temporary file and
//                         # a rename, so a reader never sees half of it)
//
// Each wrapped SCard* function calls the library's own (dlsym RTLD_NEXT) and
// adds the time around the call, read on CLOCK_MONOTONIC, to totals per
// function (atomics, any thread).
//
// It also keeps "sessions": the calls a thread makes from its first call after
// the last session (SCardEstablishContext, or SCardListReaders when the card
// thread goes on with the same context) to the SCardDisconnect that ends the
// read, which for the service's card thread is one whole card read, that is
// one GET /eid when the requests come one after another. The context is
// released after the requests were answered: SCardReleaseContext falls
// outside the sessions. A session records its first and last instants on
// CLOCK_MONOTONIC, the same clock as the benchmark client's, so that the
// client's requests and the card reads can be matched by time, and the time
// the thread spent outside PC/SC between two calls, as a total per call that
// ended the gap ("gap before").
//
// The output, one record a line:
//   total NAME CALLS NANOSECONDS
//   session START_NS END_NS CALLS_0 NS_0 GAP_NS_0 ... CALLS_8 NS_8 GAP_NS_8
//           (in the order of the totals)
//   dropped SESSIONS        (sessions past the table's room, not recorded)
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <winscard.h>

enum {
  kEstablish,
  kRelease,
  kList,
  kConnect,
  kDisconnect,
  kBegin,
  kEnd,
  kTransmit,
  kStatus,
  kKinds
};

static const char* const kNames[kKinds] = {
    "SCardEstablishContext", "SCardReleaseContext", "SCardListReaders",
    "SCardConnect",          "SCardDisconnect",     "SCardBeginTransaction",
    "SCardEndTransaction",   "SCardTransmit",       "SCardGetStatusChange",
};

static atomic_uint_least64_t totalCalls[kKinds];
static atomic_uint_least64_t totalNs[kKinds];

struct Session {
  atomic_int ready;  // set once the rest is written
  uint64_t start, end;
  uint64_t calls[kKinds];
  uint64_t ns[kKinds];
  uint64_t gapNs[kKinds];
};

enum { kMaxSessions = 1 << 14 };
static struct Session sessions[kMaxSessions];
static atomic_uint sessionCount;  // slots taken, may pass kMaxSessions

// The session of the calling thread, while one is open.
static _Thread_local struct {
  int open;
  uint64_t start;
  uint64_t last;  // when the latest call returned
  uint64_t calls[kKinds];
  uint64_t ns[kKinds];
  uint64_t gapNs[kKinds];
} current;

static char outPath[4096];
static char tmpPath[4096 + 8];

static uint64_t now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static void* real(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (!f) {
    static const char msg[] = "pcsc_time_shim: a PC/SC function is missing\n";
    (void)!write(2, msg, sizeof msg - 1);
    abort();
  }
  return f;
}

static void openSession(uint64_t t0);

static void account(int kind, uint64_t t0, uint64_t t1) {
  atomic_fetch_add_explicit(&totalCalls[kind], 1, memory_order_relaxed);
  atomic_fetch_add_explicit(&totalNs[kind], t1 - t0, memory_order_relaxed);
  if (!current.open && kind != kRelease) openSession(t0);
  if (current.open) {
    current.calls[kind] += 1;
    current.ns[kind] += t1 - t0;
    if (current.last) current.gapNs[kind] += t0 - current.last;
    current.last = t1;
  }
}

static void openSession(uint64_t t0) {
  memset(&current, 0, sizeof current);
  current.open = 1;
  current.start = t0;
}

static void closeSession(uint64_t t1) {
  if (!current.open) return;
  current.open = 0;
  const unsigned i = atomic_fetch_add(&sessionCount, 1);
  if (i >= kMaxSessions) return;
  struct Session* s = &sessions[i];
  s->start = current.start;
  s->end = t1;
  memcpy(s->calls, current.calls, sizeof s->calls);
  memcpy(s->ns, current.ns, sizeof s->ns);
  memcpy(s->gapNs, current.gapNs, sizeof s->gapNs);
  atomic_store_explicit(&s->ready, 1, memory_order_release);
}

// Each wrapper: look the library's function up at its first call, then time
// the call: rv holds the result, t0 and t1 the instants around it.
#define TIMED(type, name, call)                    \
  static type fn = NULL;                           \
  type f = __atomic_load_n(&fn, __ATOMIC_RELAXED); \
  if (!f) {                                        \
    f = (type)real(name);                          \
    __atomic_store_n(&fn, f, __ATOMIC_RELAXED);    \
  }                                                \
  const uint64_t t0 = now();                       \
  const LONG rv = call;                            \
  const uint64_t t1 = now();

typedef LONG (*EstablishFn)(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT);
LONG SCardEstablishContext(DWORD scope, LPCVOID r1, LPCVOID r2, LPSCARDCONTEXT context) {
  TIMED(EstablishFn, "SCardEstablishContext", f(scope, r1, r2, context))
  account(kEstablish, t0, t1);
  if (rv != SCARD_S_SUCCESS) closeSession(t1);
  return rv;
}

typedef LONG (*ReleaseFn)(SCARDCONTEXT);
LONG SCardReleaseContext(SCARDCONTEXT context) {
  TIMED(ReleaseFn, "SCardReleaseContext", f(context))
  account(kRelease, t0, t1);
  closeSession(t1);
  return rv;
}

typedef LONG (*ListFn)(SCARDCONTEXT, LPCSTR, LPSTR, LPDWORD);
LONG SCardListReaders(SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD size) {
  TIMED(ListFn, "SCardListReaders", f(context, groups, readers, size))
  account(kList, t0, t1);
  return rv;
}

typedef LONG (*ConnectFn)(SCARDCONTEXT, LPCSTR, DWORD, DWORD, LPSCARDHANDLE, LPDWORD);
LONG SCardConnect(SCARDCONTEXT context, LPCSTR reader, DWORD share, DWORD protocols,
                  LPSCARDHANDLE card, LPDWORD active) {
  TIMED(ConnectFn, "SCardConnect", f(context, reader, share, protocols, card, active))
  account(kConnect, t0, t1);
  return rv;
}

typedef LONG (*DisconnectFn)(SCARDHANDLE, DWORD);
LONG SCardDisconnect(SCARDHANDLE card, DWORD disposition) {
  TIMED(DisconnectFn, "SCardDisconnect", f(card, disposition))
  account(kDisconnect, t0, t1);
  closeSession(t1);
  return rv;
}

typedef LONG (*StatusFn)(SCARDCONTEXT, DWORD, SCARD_READERSTATE*, DWORD);
LONG SCardGetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states,
                          DWORD count) {
  TIMED(StatusFn, "SCardGetStatusChange", f(context, timeout, states, count))
  account(kStatus, t0, t1);
  return rv;
}

typedef LONG (*BeginFn)(SCARDHANDLE);
LONG SCardBeginTransaction(SCARDHANDLE card) {
  TIMED(BeginFn, "SCardBeginTransaction", f(card))
  account(kBegin, t0, t1);
  return rv;
}

typedef LONG (*EndFn)(SCARDHANDLE, DWORD);
LONG SCardEndTransaction(SCARDHANDLE card, DWORD disposition) {
  TIMED(EndFn, "SCardEndTransaction", f(card, disposition))
  account(kEnd, t0, t1);
  return rv;
}

typedef LONG (*TransmitFn)(SCARDHANDLE, const SCARD_IO_REQUEST*, LPCBYTE, DWORD, SCARD_IO_REQUEST*,
                           LPBYTE, LPDWORD);
LONG SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, LPCBYTE send,
                   DWORD sendLength, SCARD_IO_REQUEST* recvPci, LPBYTE recv, LPDWORD recvLength) {
  TIMED(TransmitFn, "SCardTransmit", f(card, sendPci, send, sendLength, recvPci, recv, recvLength))
  account(kTransmit, t0, t1);
  return rv;
}

// --- the dump, from the signal handler: async-signal-safe calls only ------------

static char buf[8192];
static size_t used;
static int outFd = -1;

static void flush(void) {
  size_t off = 0;
  while (off < used) {
    const ssize_t w = write(outFd, buf + off, used - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    off += (size_t)w;
  }
  used = 0;
}

static void put(const char* s) {
  for (; *s; ++s) {
    if (used == sizeof buf) flush();
    buf[used++] = *s;
  }
}

static void putNumber(uint64_t v) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  char text[25];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = 0;
  put(text);
}

static void dump(int sig) {
  (void)sig;
  const int savedErrno = errno;
  outFd = open(tmpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (outFd >= 0) {
    used = 0;
    for (int k = 0; k < kKinds; ++k) {
      put("total ");
      put(kNames[k]);
      put(" ");
      putNumber(atomic_load(&totalCalls[k]));
      put(" ");
      putNumber(atomic_load(&totalNs[k]));
      put("\n");
    }
    unsigned n = atomic_load(&sessionCount);
    const unsigned dropped = n > kMaxSessions ? n - kMaxSessions : 0;
    if (n > kMaxSessions) n = kMaxSessions;
    for (unsigned i = 0; i < n; ++i) {
      const struct Session* s = &sessions[i];
      if (!atomic_load_explicit(&s->ready, memory_order_acquire)) continue;
      put("session ");
      putNumber(s->start);
      put(" ");
      putNumber(s->end);
      for (int k = 0; k < kKinds; ++k) {
        put(" ");
        putNumber(s->calls[k]);
        put(" ");
        putNumber(s->ns[k]);
        put(" ");
        putNumber(s->gapNs[k]);
      }
      put("\n");
    }
    put("dropped ");
    putNumber(dropped);
    put("\n");
    flush();
    close(outFd);
    rename(tmpPath, outPath);
  }
  errno = savedErrno;
}

__attribute__((constructor)) static void install(void) {
  const char* path = getenv("PCSC_TIME_SHIM_OUT");
  if (!path || !*path || strlen(path) >= sizeof outPath) return;
  strcpy(outPath, path);
  snprintf(tmpPath, sizeof tmpPath, "%s.tmp", outPath);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = dump;
  sa.sa_flags = SA_RESTART;
  sigfillset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, NULL);
}
