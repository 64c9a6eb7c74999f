/* Opens N connections to 127.0.0.1:PORT and holds them, idle, until its
 * standard input closes. Prints "ready N" once all are connected (the count
 * that connected). Used by idle_connections.sh. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: idle_hold PORT N\n");
    return 2;
  }
  const int port = atoi(argv[1]);
  const int n = atoi(argv[2]);
  int connected = 0;
  for (int i = 0; i < n; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    struct sockaddr_in sa = {0};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((unsigned short)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr*)&sa, sizeof sa) != 0) break;
    ++connected;
  }
  printf("ready %d\n", connected);
  fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}
