// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "tests/peers/certificates.h"

#include <arpa/inet.h>

#include <filesystem>
#include <stdexcept>

#include "tests/e2e/run_program.h"
#include "tests/peers/daemon.h"
#include "tests/peers/outside_host.h"

namespace varnock::peers {
namespace {

bool IsIpv4(const std::string& name) {
  in_addr ignored{};
  return ::inet_pton(AF_INET, name.c_str(), &ignored) == 1;
}

std::string SubjectAltNames(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += ", ";
    list += (IsIpv4(name) ? "IP:" : "DNS:") + name;
  }
  return list;
}

// One file for `req` and `ca`, so that nothing depends on the system's
// openssl.cnf.
std::string Config(const TempDir& dir, const std::string& names) {
  const std::string leaf =
      "basicConstraints = critical, CA:FALSE\n"
      "keyUsage = critical, digitalSignature\n"
      "extendedKeyUsage = serverAuth\n";
  return "[req]\n"
         "distinguished_name = dn\n"
         "prompt = no\n"
         "[dn]\n"
         "CN = unused\n"
         "[ca_ext]\n"
         "basicConstraints = critical, CA:TRUE\n"
         "keyUsage = critical, keyCertSign, cRLSign\n"
         "subjectKeyIdentifier = hash\n"
         "[server_ext]\n" +
         leaf + "subjectAltName = " + names +
         "\n"
         "[other_name_ext]\n" +
         leaf +
         "subjectAltName = DNS:other.example\n"
         "[ca]\n"
         "default_ca = test_ca\n"
         "[test_ca]\n"
         "database = " +
         dir.File("index.txt") + "\n" +
         "new_certs_dir = " + dir.File("issued") + "\n" +
         "serial = " + dir.File("serial") + "\n" +
         "default_md = sha256\n"
         "policy = any_name\n"
         "unique_subject = no\n"
         "[any_name]\n"
         "commonName = supplied\n";
}

std::vector<std::string> SharedServerNames() {
  return {"127.0.0.1", "localhost", kOutsideHost.name};
}

}  // namespace

Certificates::Certificates(const std::vector<std::string>& server_names) {
  std::filesystem::create_directory(dir_.File("issued"));
  std::filesystem::create_directory(ca_dir());
  dir_.Write("index.txt", "");
  dir_.Write("serial", "01\n");
  const std::string config =
      dir_.Write("openssl.cnf", Config(dir_, SubjectAltNames(server_names)));
  const std::vector<std::string> new_ec_key = {
      "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto with = [](std::vector<std::string> head,
                 const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };

  for (const auto& [name, subject] :
       {std::pair{"ca", "/CN=Varnock Peer Test CA"},
        std::pair{"other-ca", "/CN=Varnock Unrelated CA"}}) {
    OpenSsl(with({"req", "-config", config, "-x509", "-new", "-days", "30",
                  "-subj", subject, "-extensions", "ca_ext", "-keyout",
                  dir_.File(std::string(name) + ".key"), "-out",
                  dir_.File(std::string(name) + ".pem")},
                 new_ec_key));
  }
  OpenSsl(with(
      {"req", "-config", config, "-new", "-subj", "/CN=varnock-peer", "-keyout",
       dir_.File("server.key"), "-out", dir_.File("server.csr")},
      new_ec_key));
  const std::vector<std::string> sign = {"ca",
                                         "-batch",
                                         "-config",
                                         config,
                                         "-notext",
                                         "-cert",
                                         ca_file(),
                                         "-keyfile",
                                         dir_.File("ca.key"),
                                         "-in",
                                         dir_.File("server.csr")};
  OpenSsl(with(sign, {"-extensions", "server_ext", "-days", "30", "-out",
                      Server(ServerCertificate::kGood).certificate}));
  OpenSsl(with(sign, {"-extensions", "server_ext", "-startdate",
                      "20200101000000Z", "-enddate", "20200102000000Z", "-out",
                      Server(ServerCertificate::kExpired).certificate}));
  OpenSsl(with(sign, {"-extensions", "other_name_ext", "-days", "30", "-out",
                      Server(ServerCertificate::kOtherName).certificate}));
  OpenSsl(with(sign, {"-extensions", "server_ext", "-startdate",
                      "21000101000000Z", "-enddate", "21000102000000Z", "-out",
                      Server(ServerCertificate::kNotYetValid).certificate}));
  std::vector<std::string> sign_other = sign;
  sign_other[6] = other_ca_file();
  sign_other[8] = dir_.File("other-ca.key");
  OpenSsl(
      with(sign_other, {"-extensions", "server_ext", "-days", "30", "-out",
                        Server(ServerCertificate::kUnknownCa).certificate}));
  OpenSsl({"req", "-config", config, "-new", "-subj", "/CN=varnock-peer",
           "-newkey", "rsa:1024", "-nodes", "-keyout", dir_.File("weak.key"),
           "-out", dir_.File("weak.csr")});
  std::vector<std::string> sign_weak = sign;
  sign_weak.back() = dir_.File("weak.csr");
  OpenSsl(with(sign_weak, {"-extensions", "server_ext", "-days", "30", "-out",
                           Server(ServerCertificate::kWeakKey).certificate}));
  OpenSsl({"req", "-config", config, "-x509", "-new", "-days", "30", "-subj",
           "/CN=varnock-peer", "-extensions", "server_ext", "-key",
           dir_.File("server.key"), "-out",
           Server(ServerCertificate::kSelfSigned).certificate});

  std::filesystem::copy_file(ca_file(), ca_dir() + "/ca.pem");
  OpenSsl({"rehash", ca_dir()});
}

KeyPair Certificates::Server(ServerCertificate which) const {
  const char* file = "server.pem";
  switch (which) {
    case ServerCertificate::kGood:
      break;
    case ServerCertificate::kExpired:
      file = "expired.pem";
      break;
    case ServerCertificate::kOtherName:
      file = "other-name.pem";
      break;
    case ServerCertificate::kSelfSigned:
      file = "self-signed.pem";
      break;
    case ServerCertificate::kNotYetValid:
      file = "not-yet-valid.pem";
      break;
    case ServerCertificate::kUnknownCa:
      file = "unknown-ca.pem";
      break;
    case ServerCertificate::kWeakKey:
      return {dir_.File("weak.pem"), dir_.File("weak.key")};
  }
  return {dir_.File(file), dir_.File("server.key")};
}

void Certificates::OpenSsl(std::vector<std::string> args) const {
  e2e::ProgramRun run{.path = InstalledProgram("openssl", "openssl")};
  run.argv.push_back(run.path);
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  const e2e::ProgramResult result = e2e::RunProgram(run);
  if (!result.exited || result.exit_status != 0) {
    std::string command;
    for (const std::string& arg : run.argv) command += " " + arg;
    throw std::runtime_error("failed:" + command + "\n" + result.err +
                             result.out);
  }
}

const Certificates& SharedCertificates() {
  static const Certificates certificates(SharedServerNames());
  return certificates;
}

}  // namespace varnock::peers
