/* Opens N connections to 127.0.0.1:PORT and holds them, idle, until its
 * standard input closes. With "served" as a third argument, each connection
 * first sends one keep-alive GET /health and reads its reply, so that the
 * connections held are kept-alive ones between requests; without it they
 * never send a byte. Prints "ready N" once all are connected (the count that
 * connected, and answered when served); then, for each line on its standard
 * input, "open M": how many of them the server has not closed (a server at
 * its cap closes some to make room for the later ones). Used by
 * idle_connections.sh. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && strcmp(argv[3], "served") == 0)) {
    fprintf(stderr, "usage: idle_hold PORT N [served]\n");
    return 2;
  }
  const int port = atoi(argv[1]);
  const int n = atoi(argv[2]);
  const int served = argc == 4;
  char request[128];
  const int requestSize =
      snprintf(request, sizeof request, "GET /health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n", port);
  int connected = 0;
  int* fds = calloc((size_t)n, sizeof *fds);
  for (int i = 0; i < n; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    struct sockaddr_in sa = {0};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((unsigned short)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr*)&sa, sizeof sa) != 0) break;
    if (served) {
      /* The reply is a few hundred bytes: it comes in one read on loopback. */
      char reply[4096];
      if (write(fd, request, (size_t)requestSize) != requestSize) break;
      if (read(fd, reply, sizeof reply) <= 0) break;
    }
    fds[connected++] = fd;
  }
  printf("ready %d\n", connected);
  fflush(stdout);
  char line[64];
  while (fgets(line, sizeof line, stdin) != NULL) {
    int open = 0;
    for (int i = 0; i < connected; ++i) {
      /* Closed: readable, and nothing to read but the end or a reset. */
      struct pollfd p = {fds[i], POLLIN, 0};
      char c;
      if (poll(&p, 1, 0) == 1 && recv(fds[i], &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) continue;
      ++open;
    }
    printf("open %d\n", open);
    fflush(stdout);
  }
  return 0;
}
