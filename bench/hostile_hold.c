/* One local process that holds N connections to 127.0.0.1:PORT the way a
 * client that means to lock others out would, until its standard input
 * closes:
 *   body    POST headers with Content-Length: 1000000, then one body byte
 *           every 20 s on each;
 *   header  the start of a header, nothing more; a connection the server
 *           closes is opened again at once;
 *   hello   the first 50 bytes of a TLS ClientHello, nothing more; reopened
 *           likewise.
 * Prints "ready K" once it has opened them; then, for each line on its
 * standard input, "open M": how many are open now. Used by lockout.sh.
 *
 *   hostile_hold PORT N body|header|hello
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int port;
static const char* mode;
static char start[256];
static int startSize;

static int opened(void) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(port)};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0) return -1;
  connect(fd, (struct sockaddr*)&a, sizeof a); /* in progress */
  struct pollfd p = {fd, POLLOUT, 0};
  if (poll(&p, 1, 5000) != 1 || send(fd, start, (size_t)startSize, MSG_NOSIGNAL) != startSize) {
    close(fd);
    return -1;
  }
  return fd;
}

int main(int argc, char** argv) {
  if (argc != 4) return fprintf(stderr, "usage: hostile_hold PORT N body|header|hello\n"), 2;
  port = atoi(argv[1]);
  const int n = atoi(argv[2]);
  mode = argv[3];
  if (strcmp(mode, "body") == 0) {
    startSize = snprintf(start, sizeof start,
                         "POST /health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                         "Content-Length: 1000000\r\n\r\nx",
                         port);
  } else if (strcmp(mode, "header") == 0) {
    startSize = snprintf(start, sizeof start, "GET /health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-", port);
  } else if (strcmp(mode, "hello") == 0) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
    SSL_do_handshake(ssl);
    startSize = BIO_read(out, start, 50);
  } else {
    return fprintf(stderr, "hostile_hold: no mode %s\n", mode), 2;
  }
  const int reopen = strcmp(mode, "body") != 0;
  int* fds = calloc((size_t)n, sizeof *fds);
  int count = 0;
  for (int i = 0; i < n; ++i) {
    fds[i] = opened();
    if (fds[i] >= 0) ++count;
  }
  printf("ready %d\n", count);
  fflush(stdout);
  time_t nextByte = time(NULL) + 20;
  struct pollfd in = {0, POLLIN, 0};
  for (;;) {
    if (poll(&in, 1, 100) == 1) {
      char line[64];
      if (fgets(line, sizeof line, stdin) == NULL) return 0;
      int open = 0;
      for (int i = 0; i < n; ++i) open += fds[i] >= 0;
      printf("open %d\n", open);
      fflush(stdout);
    }
    /* Closed by the server: seen as readable with nothing to read. */
    for (int i = 0; i < n; ++i) {
      if (fds[i] < 0) {
        if (reopen) fds[i] = opened();
        continue;
      }
      struct pollfd p = {fds[i], POLLIN, 0};
      char buf[512];
      if (poll(&p, 1, 0) == 1 && recv(fds[i], buf, sizeof buf, MSG_DONTWAIT) <= 0) {
        close(fds[i]);
        fds[i] = reopen ? opened() : -1;
      }
    }
    if (!reopen && time(NULL) >= nextByte) {
      for (int i = 0; i < n; ++i) {
        if (fds[i] >= 0) send(fds[i], "x", 1, MSG_NOSIGNAL);
      }
      nextByte = time(NULL) + 20;
    }
  }
}
