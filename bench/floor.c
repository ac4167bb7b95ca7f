// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

/* The floor: the least a program can do for a health check. One connect, one
   write, reads to the close, prints the body. No TLS, no redirects, no
   decoding, no bounds: a yardstick for the benchmark, not a client.

     floor ADDRESS PORT PATH     (ADDRESS an IPv4 literal)

   Built by bench/run.sh with gcc -O2 -static. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: floor ADDRESS PORT PATH\n");
    return 2;
  }
  struct sockaddr_in peer = {.sin_family = AF_INET,
                             .sin_port = htons((unsigned short)atoi(argv[2]))};
  if (inet_pton(AF_INET, argv[1], &peer.sin_addr) != 1) return 2;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, (struct sockaddr *)&peer, sizeof peer) != 0) {
    return 1;
  }
  char request[512];
  int length = snprintf(request, sizeof request,
                        "GET %s HTTP/1.1\r\nHost: %s:%s\r\n"
                        "Connection: close\r\n\r\n",
                        argv[3], argv[1], argv[2]);
  if (length < 0 || length >= (int)sizeof request ||
      write(fd, request, (size_t)length) != length) {
    return 1;
  }
  static char reply[65536];
  size_t have = 0;
  for (;;) {
    ssize_t got = read(fd, reply + have, sizeof reply - 1 - have);
    if (got <= 0) break;
    have += (size_t)got;
    if (have == sizeof reply - 1) break;
  }
  reply[have] = '\0';
  const char *body = strstr(reply, "\r\n\r\n");
  if (body == NULL || strncmp(reply, "HTTP/1.1 200", 12) != 0) return 1;
  fputs(body + 4, stdout);
  return 0;
}
