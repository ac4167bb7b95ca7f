#!/usr/bin/env python3

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# An HTTP/2 server over TLS that refuses requests on cue, which nginx cannot:
# a path is refused a given number of times (RST_STREAM REFUSED_STREAM, or
# GOAWAY with last stream 0), then answered. Every request is logged, one
# line each, as "<port> <method> <path> key=<service key or -> <answer>".
#
#   refusing_peer.py CERT KEY LOG CONFIG
#
# CONFIG is JSON: {"ports": [...], "how": "rst" | "goaway",
#   "routes": {"/path": {"refuse": n, "status": s, "location": "...",
#                        "body": "..."}}}
# A negative "refuse", or a path without a route, is refused every time.
# Python's h2 (Debian: python3-h2).

import json
import socket
import ssl
import sys
import threading

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions

cert, key, log_path, config = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
config = json.loads(config)
routes = config["routes"]
goaway = config["how"] == "goaway"
lock = threading.Lock()
refused = {}  # path -> refusals so far, over all connections
log = open(log_path, "a", buffering=1)


def decide(port, headers):
    """The answer to one request, logged before it is sent."""
    method, path = headers.get(":method"), headers.get(":path")
    route = routes.get(path, {"refuse": -1})
    with lock:
        count = refused.get(path, 0)
        refuse = route["refuse"] < 0 or count < route["refuse"]
        if refuse:
            refused[path] = count + 1
        answer = ("goaway" if goaway else "refused") if refuse else str(route["status"])
        log.write("%d %s %s key=%s %s\n" % (
            port, method, path, headers.get("x-varnock-service-key", "-"), answer))
    return None if refuse else route


def serve(port, raw, context):
    try:
        sock = context.wrap_socket(raw, server_side=True)
    except (OSError, ssl.SSLError):
        raw.close()
        return
    conn = h2.connection.H2Connection(
        h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())
    gone = False
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                return
            if gone:
                # h2 takes what follows its GOAWAY for an error; closing
                # with it unread would reset the connection, and the client
                # would see that instead of the GOAWAY.
                continue
            for event in conn.receive_data(data):
                if gone or not isinstance(event, h2.events.RequestReceived):
                    continue
                stream = event.stream_id
                route = decide(port, dict(event.headers))
                if route is None and goaway:
                    conn.close_connection(last_stream_id=0)
                    gone = True
                elif route is None:
                    conn.reset_stream(stream, h2.errors.ErrorCodes.REFUSED_STREAM)
                else:
                    body = route.get("body", "").encode()
                    headers = [(":status", str(route["status"])),
                               ("content-length", str(len(body)))]
                    if "location" in route:
                        headers.append(("location", route["location"]))
                    conn.send_headers(stream, headers, end_stream=not body)
                    if body:
                        conn.send_data(stream, body, end_stream=True)
            sock.sendall(conn.data_to_send())
    except (OSError, h2.exceptions.H2Error):
        pass
    finally:
        sock.close()


def listen(port):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # The test holds the port reserved, bound but not listening.
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)
    return server


def accept(port, server, context):
    while True:
        client, _ = server.accept()
        threading.Thread(target=serve, args=(port, client, context),
                         daemon=True).start()


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
context.set_alpn_protocols(["h2"])
servers = [(port, listen(port)) for port in config["ports"]]
threads = [threading.Thread(target=accept, args=(port, server, context), daemon=True)
           for port, server in servers]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
