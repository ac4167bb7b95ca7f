# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Sourced by the scripts that run servers of their own for a while (the
# benchmark, the code-layout run, the release check).
#
# make_scratch PREFIX: makes a scratch directory, sets `work` to it and
# `pids` to an empty list, and on exit stops every process in `pids` and
# removes the directory.
make_scratch() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  pids=()
  trap stop_scratch EXIT
}
stop_scratch() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

# make_throwaway_tls DIR NAME: a throwaway CA (DIR/ca.pem, named NAME) and a
# server certificate it signs for 127.0.0.1 and localhost (DIR/server.pem,
# DIR/server.key), valid for two days.
make_throwaway_tls() {
  local dir=$1 name=$2
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 2 -subj "/CN=$name" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$dir/server.key" -out "$dir/server.csr" \
    -subj "/CN=127.0.0.1" 2>/dev/null
  printf '%s\n' "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" \
    "subjectAltName=IP:127.0.0.1,DNS:localhost" >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" \
    -CAkey "$dir/ca.key" -CAcreateserial -days 2 -extfile "$dir/server.ext" \
    -out "$dir/server.pem" 2>/dev/null
}

# start_tls_nginx CERT KEY BODY: nginx on a free loopback port, set in
# `nginx_port`, over TLS with CERT and KEY, answering /health with the JSON
# BODY, its files under $work/nginx and its pid added to `pids`; returns once
# it accepts, or fails.
start_tls_nginx() {
  local cert=$1 key=$2 body=$3
  nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  mkdir -p "$work/nginx/logs"
  cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events {}
http {
  access_log off;
  client_body_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $cert;
    ssl_certificate_key $key;
    location = /health {
      default_type application/json;
      return 200 '$body';
    }
  }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  pids+=($!)
  for _ in $(seq 100); do
    kill -0 "${pids[-1]}" 2>/dev/null || break
    (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nginx did not start: $(cat "$work/nginx/logs/error.log")" >&2
  return 1
}
