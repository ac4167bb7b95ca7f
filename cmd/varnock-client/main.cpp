// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// varnock-client: asks the Varnock control service, once, for its health or
// for its policy decision on a domain, and prints the answer as JSON.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "expiry_exit.h"
#include "failure_line.h"
#include "flags.h"
#include "program_flags.h"
#include "varnock/client.h"
#include "varnock/render.h"

namespace {

constexpr auto kCheckTimeout = std::chrono::seconds(5);

enum ExitStatus { kAnswered = 0, kCheckFailed = 1, kBadOptions = 2 };

void WriteAll(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Every failure, whatever its cause, is reported through here (or, at the
// deadline, by `expiry` itself).
int Fail(std::string_view text, varnock::ExpiryExit& expiry) {
  const std::string line = varnock::FailureLine(text);
  // Exactly one line: the prepared one if the deadline took the report
  // first (it then ends the process), else this one.
  if (!expiry.ClaimReport()) {
    for (;;) pause();
  }
  WriteAll(stderr, line);
  return kCheckFailed;
}

// Writes the answer; a failed write (closed pipe, full disk) means the answer
// never arrived, so it is a failed check, not a success.
int Answer(const std::string& rendered, varnock::ExpiryExit& expiry) {
  std::string text = rendered + "\n";
  std::clearerr(stdout);
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
  if (written != text.size() || std::fflush(stdout) != 0) {
    return Fail(std::string("writing standard output: ") + std::strerror(errno),
                expiry);
  }
  return kAnswered;
}

template <class R>
int Report(const varnock::Result<R>& result, varnock::Deadline& deadline,
           varnock::ExpiryExit& expiry) {
  if (result.error) return Fail(result.error.text(), expiry);
  const int status = Answer(varnock::RenderIndented(result.value), expiry);
  expiry.Disarm();
  deadline.Release();
  return status;
}

int Run(int argc, char** argv) {
  const std::string_view program = argc > 0 ? argv[0] : "varnock-client";
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0),
                                           argv + argc);
  const varnock::FlagParse flags =
      varnock::ParseFlags(varnock::kProgramFlags, args);
  switch (flags.outcome) {
    case varnock::FlagParse::Outcome::kHelp:
      WriteAll(stderr, varnock::Usage(program, varnock::kProgramFlags));
      return kAnswered;
    case varnock::FlagParse::Outcome::kError:
      WriteAll(stderr, flags.message + "\n" +
                           varnock::Usage(program, varnock::kProgramFlags));
      return kBadOptions;
    case varnock::FlagParse::Outcome::kOk:
      break;
  }

  // Unset and empty both mean an empty key, as the library reads its own
  // variables.
  const char* key = std::getenv("VARNOCK_SERVICE_KEY");
  const varnock::Client client{flags.values.at("endpoint"),
                               key == nullptr ? "" : key, nullptr};
  varnock::Deadline deadline = varnock::Deadline::After(kCheckTimeout);
  const std::string& domain = flags.values.at("domain");
  // Armed first: preparing the line below starts libcurl, and a system
  // libcurl starts the TLS library with it, which reads files the
  // environment names and may block. Until then the line names no request,
  // for none has been made.
  varnock::ExpiryExit expiry(
      deadline.expiry(),
      varnock::FailureLine(std::string(varnock::Deadline::kExceeded)));
  // The line the library would report on this deadline, so that the
  // deadline reads the same whichever of the two ends the check.
  const varnock::Error expired = domain.empty()
                                     ? client.HealthExpiryError()
                                     : client.EvaluateDomainExpiryError();
  expiry.Prepared(varnock::FailureLine(expired.text()));
  if (!domain.empty()) {
    return Report(
        client.EvaluateDomain(deadline, flags.values.at("alias"), domain),
        deadline, expiry);
  }
  return Report(client.Health(deadline), deadline, expiry);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard output must show up as a failed write, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  return Run(argc, argv);
}
