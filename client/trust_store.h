// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Where the roots that HTTPS servers are verified against come from: the
// client's own file and directory where it names them, else the system's,
// wherever the distribution keeps them.
#pragma once

#include <string>

#include "varnock/error.h"

namespace varnock {

// What libcurl is given; an empty field gives it none of that kind.
struct TrustRoots {
  std::string ca_file;  // a PEM bundle, read whole before the first TLS hop
  std::string ca_dir;   // hashed directories, each root looked up when needed
};

// `ca_file` and `ca_dir` are the client's own (SSL_CERT_FILE, SSL_CERT_DIR);
// each one left empty is filled from the system: its hashed CA directory,
// or, where there is none and neither is given, its CA bundle. Fails when
// `ca_file` exists but is not a regular file (reading a FIFO could block past
// the bound) and when no roots are found at all. The system's paths are
// looked up under `root`, empty in the program.
Result<TrustRoots> FindTrustRoots(const std::string& ca_file,
                                  const std::string& ca_dir,
                                  const std::string& root = "");

}  // namespace varnock
