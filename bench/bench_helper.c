// Small helper for http_bench.sh.
//
//   bench_helper port
//       prints a TCP port on 127.0.0.1 that is free right now.
//   bench_helper startup BINARY RUNS BASEDIR
//       starts BINARY RUNS times, each with its own HOME under BASEDIR and a
//       free ORDIVEX_PORT, and measures the time from the spawn to the first
//       accepted connection and to the first complete /health reply. Prints
//       one line per run and then the medians as key=value lines.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int freePort(void) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  struct sockaddr_in sa = {0};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (bind(fd, (struct sockaddr*)&sa, sizeof sa) != 0 ||
      getsockname(fd, (struct sockaddr*)&sa, &len) != 0) {
    close(fd);
    return -1;
  }
  close(fd);
  return ntohs(sa.sin_port);
}

static double nowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

static int cmpDouble(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, cmpDouble);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The environment of the parent, less the service's own settings and the
// config location, plus HOME and ORDIVEX_PORT.
static char** childEnv(const char* home, int port) {
  size_t n = 0;
  while (environ[n]) ++n;
  char** env = calloc(n + 3, sizeof *env);
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    if (strncmp(environ[i], "ORDIVEX_", 8) == 0 || strncmp(environ[i], "HOME=", 5) == 0 ||
        strncmp(environ[i], "XDG_CONFIG_HOME=", 16) == 0) {
      continue;
    }
    env[k++] = environ[i];
  }
  char* h = malloc(strlen(home) + 6);
  sprintf(h, "HOME=%s", home);
  char* p = malloc(32);
  sprintf(p, "ORDIVEX_PORT=%d", port);
  env[k++] = h;
  env[k++] = p;
  env[k] = NULL;
  return env;
}

// Sends GET /health and waits for the whole reply (headers and 55-byte body).
static int healthReply(int fd, int port) {
  char req[128];
  int len = snprintf(req, sizeof req, "GET /health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n", port);
  if (write(fd, req, (size_t)len) != len) return -1;
  char buf[4096];
  size_t got = 0;
  for (;;) {
    ssize_t r = read(fd, buf + got, sizeof buf - 1 - got);
    if (r <= 0) return -1;
    got += (size_t)r;
    buf[got] = 0;
    char* end = strstr(buf, "\r\n\r\n");
    if (end && (size_t)(buf + got - (end + 4)) >= 55) return strncmp(buf, "HTTP/1.1 200", 12);
    if (got == sizeof buf - 1) return -1;
  }
}

static int startup(const char* binary, int runs, const char* base) {
  double* listenMs = calloc((size_t)runs, sizeof(double));
  double* replyMs = calloc((size_t)runs, sizeof(double));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  for (int i = 0; i < runs; ++i) {
    char home[4096];
    snprintf(home, sizeof home, "%s/run-%d", base, i);
    mkdir(home, 0700);
    const int port = freePort();
    char** env = childEnv(home, port);  // a few bytes per run, kept until exit
    char* argv[] = {(char*)binary, NULL};
    struct sockaddr_in sa = {0};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((unsigned short)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    pid_t pid;
    const double t0 = nowMs();
    if (posix_spawn(&pid, binary, &fa, NULL, argv, env) != 0) {
      perror("posix_spawn");
      return 1;
    }
    int fd = -1;
    double t1 = 0;
    for (;;) {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(fd, (struct sockaddr*)&sa, sizeof sa) == 0) {
        t1 = nowMs();
        break;
      }
      close(fd);
      fd = -1;
      if (nowMs() - t0 > 5000) break;
      struct timespec pause = {0, 20 * 1000};  // 20 us between tries
      nanosleep(&pause, NULL);
    }
    int ok = fd >= 0 && healthReply(fd, port) == 0;
    const double t2 = nowMs();
    if (fd >= 0) close(fd);
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
    if (!ok) {
      fprintf(stderr, "run %d: the service did not answer /health on port %d\n", i, port);
      return 1;
    }
    listenMs[i] = t1 - t0;
    replyMs[i] = t2 - t0;
    printf("run %d: listening after %.2f ms, first reply after %.2f ms\n", i, listenMs[i],
           replyMs[i]);
  }
  printf("listen_ms=%.2f\n", median(listenMs, runs));
  printf("reply_ms=%.2f\n", median(replyMs, runs));
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "port") == 0) {
    const int port = freePort();
    if (port < 0) return 1;
    printf("%d\n", port);
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "startup") == 0) {
    const int runs = atoi(argv[3]);
    if (runs < 1) return 2;
    return startup(argv[2], runs, argv[4]);
  }
  fprintf(stderr, "usage: %s port | startup BINARY RUNS BASEDIR\n", argv[0]);
  return 2;
}
