/* New TLS connections, one after another: connect, TLS 1.3 handshake (no
 * resumption), GET /health, read the whole reply, close. Prints the number of
 * connections and the seconds they took.
 *
 *   tls_connect PORT SECONDS
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* Returns 1 only when the end of the expected reply was seen, and 0 on a failed connect,
   handshake, write or read, which makes main end the run. */
static int once(SSL_CTX* ctx, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0), one = 1, ok = 0;
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(port)};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) return close(fd), 0;
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) == 1) {
    char req[128], buf[2048];
    int n = snprintf(req, sizeof req, "GET /health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n", port);
    if (SSL_write(ssl, req, n) == n) {
      int got = 0;
      /* The request leaves the connection open, so the body's closing text marks the end, not end
         of stream. Searching from the start of buf finds that text even when split between two
         reads; one byte stays free for the terminator. */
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
  /* SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it. */
  SSL_free(ssl);
  close(fd);
  return ok;
}

int main(int argc, char** argv) {
  if (argc != 3) return fprintf(stderr, "usage: tls_connect PORT SECONDS\n"), 2;
  int port = atoi(argv[1]);
  double seconds = atof(argv[2]);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  /* ALPN wire form: a length byte, 8, then the eight characters of "http/1.1". */
  static const unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(ctx, alpn, sizeof alpn);
  long count = 0;
  double start = now(), end = start + seconds, t;
  /* The deadline is checked only between connections. With 5 seconds asked and the last connection
     ending at 5.02, it counts and 5.02 is printed. */
  while ((t = now()) < end) {
    if (!once(ctx, port)) return fprintf(stderr, "tls_connect: a connection failed\n"), 1;
    ++count;
  }
  printf("%ld %.6f\n", count, t - start);
  return 0;
}
