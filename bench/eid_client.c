// HTTP client for eid_latency.sh: sequential GET requests on one keep-alive
// connection, each timed on CLOCK_MONOTONIC from just before the request is
// written to the moment its reply's last byte is read.
//
//   eid_client PORT PATH COUNT WARMUP TOKEN_FILE ORIGIN OUT_FILE [SERVICE_PID]
//
// Sends WARMUP requests that are not measured, then COUNT measured ones, each
// with the headers a paired page sends: Host 127.0.0.1:PORT, Origin ORIGIN and
// "Authorization: Bearer" with the content of TOKEN_FILE (read from the file,
// so that the token is never on a command line). Every reply must be a 200.
// Appends one line per measured request to OUT_FILE, "PATH START_NS END_NS",
// and prints the median, 90th percentile and mean latency.
// With SERVICE_PID, it also reads the service's threads in /proc just before
// and just after the measured requests (outside the timed spans), and appends
// "service PATH COUNT CPU_NS VOLUNTARY INVOLUNTARY": the time its threads
// were on a CPU (schedstat) and their context switches over the requests.
// Exit status 0 when every request got its 200, 1 otherwise.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static uint64_t nowNs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static int cmpU64(const void* a, const void* b) {
  const uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
  return (x > y) - (x < y);
}

static int writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

// Reads one whole reply (headers and a Content-Length body) and returns its
// status code, or -1 when the connection failed or the reply is malformed.
static int readReply(int fd) {
  static char buf[65536];
  size_t got = 0;
  size_t headerEnd = 0;
  long length = -1;
  for (;;) {
    if (got == sizeof buf) return -1;
    const ssize_t r = read(fd, buf + got, sizeof buf - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    got += (size_t)r;
    if (!headerEnd) {
      char* end = memmem(buf, got, "\r\n\r\n", 4);
      if (!end) continue;
      headerEnd = (size_t)(end - buf) + 4;
      for (char* line = buf; line < end;) {
        char* eol = memmem(line, (size_t)(end + 2 - line), "\r\n", 2);
        if (eol - line > 15 && strncasecmp(line, "Content-Length:", 15) == 0) {
          length = strtol(line + 15, NULL, 10);
        }
        line = eol + 2;
      }
      if (length < 0) return -1;
    }
    if (got >= headerEnd + (size_t)length) {
      if (got != headerEnd + (size_t)length) return -1;  // no pipelining here
      if (got < 12 || strncmp(buf, "HTTP/1.1 ", 9) != 0) return -1;
      return atoi(buf + 9);
    }
  }
}

struct Usage {
  unsigned long long cpuNs, voluntary, involuntary;
};

// The sums over the threads of a process.
static struct Usage usageOf(int pid) {
  struct Usage u = {0, 0, 0};
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task", pid);
  DIR* d = opendir(path);
  if (!d) return u;
  for (struct dirent* e; (e = readdir(d));) {
    if (e->d_name[0] == '.') continue;
    char file[128];
    snprintf(file, sizeof file, "%s/%s/schedstat", path, e->d_name);
    FILE* f = fopen(file, "r");
    unsigned long long v;
    if (f && fscanf(f, "%llu", &v) == 1) u.cpuNs += v;
    if (f) fclose(f);
    snprintf(file, sizeof file, "%s/%s/status", path, e->d_name);
    f = fopen(file, "r");
    char line[256];
    while (f && fgets(line, sizeof line, f)) {
      if (sscanf(line, "voluntary_ctxt_switches: %llu", &v) == 1) u.voluntary += v;
      if (sscanf(line, "nonvoluntary_ctxt_switches: %llu", &v) == 1) u.involuntary += v;
    }
    if (f) fclose(f);
  }
  closedir(d);
  return u;
}

static int readToken(const char* path, char* token, size_t size) {
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  size_t n = fread(token, 1, size - 1, f);
  fclose(f);
  while (n > 0 && (token[n - 1] == '\n' || token[n - 1] == '\r')) --n;
  token[n] = 0;
  return n > 0 ? 0 : -1;
}

int main(int argc, char** argv) {
  if (argc != 8 && argc != 9) {
    fprintf(stderr, "usage: %s PORT PATH COUNT WARMUP TOKEN_FILE ORIGIN OUT_FILE [SERVICE_PID]\n",
            argv[0]);
    return 2;
  }
  const int port = atoi(argv[1]);
  const char* path = argv[2];
  const int count = atoi(argv[3]);
  const int warmup = atoi(argv[4]);
  const int servicePid = argc == 9 ? atoi(argv[8]) : 0;
  if (port <= 0 || count < 1 || warmup < 0 || servicePid < 0) return 2;

  char token[256];
  if (readToken(argv[5], token, sizeof token) != 0) {
    fprintf(stderr, "eid_client: cannot read the token file\n");
    return 1;
  }
  char request[1024];
  const int len = snprintf(request, sizeof request,
                           "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: %s\r\n"
                           "Authorization: Bearer %s\r\n\r\n",
                           path, port, argv[6], token);
  if (len <= 0 || (size_t)len >= sizeof request) return 2;

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sa = {0};
  sa.sin_family = AF_INET;
  sa.sin_port = htons((unsigned short)port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, (struct sockaddr*)&sa, sizeof sa) != 0) {
    perror("eid_client: connect");
    return 1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  uint64_t* start = calloc((size_t)count, sizeof *start);
  uint64_t* latency = calloc((size_t)count, sizeof *latency);
  struct Usage before = {0, 0, 0}, after = {0, 0, 0};
  for (int i = -warmup; i < count; ++i) {
    if (i == 0 && servicePid) before = usageOf(servicePid);
    const uint64_t t0 = nowNs();
    if (writeAll(fd, request, (size_t)len) != 0) {
      fprintf(stderr, "eid_client: %s: the connection closed\n", path);
      return 1;
    }
    const int status = readReply(fd);
    const uint64_t t1 = nowNs();
    if (status != 200) {
      fprintf(stderr, "eid_client: %s: request %d answered %d\n", path, i + warmup, status);
      return 1;
    }
    if (i >= 0) {
      start[i] = t0;
      latency[i] = t1 - t0;
    }
  }
  if (servicePid) after = usageOf(servicePid);
  close(fd);

  FILE* out = fopen(argv[7], "a");
  if (!out) {
    perror("eid_client: output file");
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    fprintf(out, "%s %llu %llu\n", path, (unsigned long long)start[i],
            (unsigned long long)(start[i] + latency[i]));
  }
  if (servicePid) {
    fprintf(out, "service %s %d %llu %llu %llu\n", path, count, after.cpuNs - before.cpuNs,
            after.voluntary - before.voluntary, after.involuntary - before.involuntary);
  }
  fclose(out);

  double sum = 0;
  for (int i = 0; i < count; ++i) sum += (double)latency[i];
  qsort(latency, (size_t)count, sizeof *latency, cmpU64);
  const double median = count % 2 ? (double)latency[count / 2]
                                  : ((double)latency[count / 2 - 1] + latency[count / 2]) / 2;
  const double p90 = (double)latency[(count * 9 + 9) / 10 - 1];
  printf("%s: %d requests, median %.1f us, p90 %.1f us, mean %.1f us\n", path, count, median / 1e3,
         p90 / 1e3, sum / count / 1e3);
  return 0;
}
