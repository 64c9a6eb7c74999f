/* Opens N TLS connections to 127.0.0.1:PORT and holds them until its
 * standard input closes:
 *   kept   each makes a full TLS 1.3 handshake, sends one keep-alive
 *          GET /health and reads its reply, then waits: an idle kept-alive
 *          TLS connection;
 *   hello  each sends the first 50 bytes of a ClientHello and nothing more:
 *          a handshake left half-open.
 * Prints "ready K" (the count that connected, and were answered when kept);
 * then, for each line "count" on its standard input, "open M": how many of
 * them the server has not closed. Used by tls_bench.sh.
 *
 *   tls_hold PORT N kept|hello
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(port)};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, (struct sockaddr*)&a, sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

/* A full handshake, one request and its reply. */
static int kept(SSL_CTX* ctx, int fd, int port) {
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  int ok = 0;
  if (SSL_connect(ssl) == 1) {
    char req[128], buf[2048];
    int n = snprintf(req, sizeof req, "GET /health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n", port);
    int got = 0;
    if (SSL_write(ssl, req, n) == n) {
      while (got < (int)sizeof buf - 1) {
        int r = SSL_read(ssl, buf + got, sizeof buf - 1 - got);
        if (r <= 0) break;
        got += r;
        buf[got] = 0;
        if (strstr(buf, "\"version\":\"0.1.0\"}\n")) {
          ok = 1;
          break;
        }
      }
    }
  }
  /* The SSL object is left as it is (never freed), so that nothing is sent. */
  return ok;
}

/* The first 50 bytes of a ClientHello, made by OpenSSL over memory. */
static int hello(SSL_CTX* ctx, int fd) {
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_connect_state(ssl);
  SSL_do_handshake(ssl);
  char bytes[50];
  int n = BIO_read(out, bytes, sizeof bytes);
  SSL_free(ssl);
  return n == (int)sizeof bytes && send(fd, bytes, sizeof bytes, MSG_NOSIGNAL) == n;
}

int main(int argc, char** argv) {
  if (argc != 4 || (strcmp(argv[3], "kept") != 0 && strcmp(argv[3], "hello") != 0)) {
    fprintf(stderr, "usage: tls_hold PORT N kept|hello\n");
    return 2;
  }
  const int port = atoi(argv[1]);
  const int n = atoi(argv[2]);
  const int isKept = strcmp(argv[3], "kept") == 0;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  static const unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(ctx, alpn, sizeof alpn);
  int* fds = calloc((size_t)n, sizeof *fds);
  int connected = 0;
  for (int i = 0; i < n; ++i) {
    const int fd = connect_to(port);
    if (fd < 0) break;
    if (!(isKept ? kept(ctx, fd, port) : hello(ctx, fd))) {
      close(fd);
      break;
    }
    fds[connected++] = fd;
  }
  printf("ready %d\n", connected);
  fflush(stdout);
  char line[64];
  while (fgets(line, sizeof line, stdin) != NULL) {
    int open = 0;
    for (int i = 0; i < connected; ++i) {
      struct pollfd p = {fds[i], POLLIN, 0};
      char c;
      /* Closed: readable, and a peek finds the end or a reset. What the
       * server sent meanwhile (a ticket) is no end. */
      if (poll(&p, 1, 0) == 1 && recv(fds[i], &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) continue;
      ++open;
    }
    printf("open %d\n", open);
    fflush(stdout);
  }
  return 0;
}
