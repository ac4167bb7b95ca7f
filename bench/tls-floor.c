/* SPDX-License-Identifier: Apache-2.0
   SPDX-FileCopyrightText: 2026 The varnock-client authors

   The TLS floor: the least a program does for an HTTPS health check with
   OpenSSL. A TLS connect that verifies the peer against the hashed roots in
   /etc/ssl/certs (where varnock-client finds them too), one HTTP/1.1 GET, reads
   to the close, prints the body. No ALPN: the exchange is HTTP/1.1 where
   varnock-client offers h2. A yardstick for the benchmark, not a client.

     tls-floor ADDRESS PORT PATH     (ADDRESS an IPv4 literal, verified as
                                      the certificate's IP address)

   Built by bench/run.sh in the build root, statically with the same OpenSSL
   the shipped program links. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int fail(const char *what) {
  fprintf(stderr, "tls-floor: %s\n", what);
  ERR_print_errors_fp(stderr);
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: tls-floor ADDRESS PORT PATH\n");
    return 2;
  }
  struct sockaddr_in peer = {.sin_family = AF_INET,
                             .sin_port = htons((unsigned short)atoi(argv[2]))};
  if (inet_pton(AF_INET, argv[1], &peer.sin_addr) != 1) return 2;

  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == NULL) return fail("SSL_CTX_new");
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
  /* Looked up by subject hash, one file per root the handshake needs: the
     bundle would parse every root. */
  if (SSL_CTX_load_verify_dir(ctx, "/etc/ssl/certs") != 1) {
    return fail("no trusted roots");
  }

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, (struct sockaddr *)&peer, sizeof peer) != 0) {
    return fail("connect");
  }
  SSL *ssl = SSL_new(ctx);
  if (ssl == NULL || SSL_set_fd(ssl, fd) != 1 ||
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), argv[1]) != 1) {
    return fail("SSL_new");
  }
  if (SSL_connect(ssl) != 1) return fail("handshake");

  char request[512];
  int length = snprintf(request, sizeof request,
                        "GET %s HTTP/1.1\r\nHost: %s:%s\r\n"
                        "Connection: close\r\n\r\n",
                        argv[3], argv[1], argv[2]);
  if (length < 0 || length >= (int)sizeof request ||
      SSL_write(ssl, request, length) != length) {
    return fail("write");
  }
  static char reply[65536];
  size_t have = 0;
  for (;;) {
    int got = SSL_read(ssl, reply + have, (int)(sizeof reply - 1 - have));
    if (got <= 0) break;
    have += (size_t)got;
    if (have == sizeof reply - 1) break;
  }
  reply[have] = '\0';
  const char *body = strstr(reply, "\r\n\r\n");
  if (body == NULL || strncmp(reply, "HTTP/1.1 200", 12) != 0) {
    return fail("no 200 reply");
  }
  fputs(body + 4, stdout);
  /* Nothing freed: the process ends here, as the floor's does. */
  return 0;
}
