// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// varnock-client: asks the Varnock control service, once, for its health or
// for its policy decision on a domain, and prints the answer as JSON.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "failure_line.h"
#include "flags.h"
#include "program_flags.h"
#include "run_report.h"
#include "varnock/client.h"
#include "varnock/render.h"

namespace {

constexpr auto kCheckTimeout = std::chrono::seconds(5);
// Set in the build the tests use to hold a run where they ask
// (varnock-client-hooked); the program itself has no hooks.
constexpr bool kTestHooks = VARNOCK_TEST_HOOKS;

enum ExitStatus { kAnswered = 0, kCheckFailed = 1, kBadOptions = 2 };

// What the terminate handler needs, which takes no context: the run's
// report, so that it ends the run through the same claim, and whether an
// allocation of the program's own has failed.
varnock::RunReport* running_report = nullptr;
std::atomic<bool> allocation_failed{false};

// Notes the failure, then fails the allocation as the standard one does.
void OnAllocationFailure() {
  allocation_failed = true;
  throw std::bad_alloc();
}

bool TerminatedForMemory() {
  if (allocation_failed) return true;
  const std::exception_ptr pending = std::current_exception();
  if (!pending) return false;
  try {
    std::rethrow_exception(pending);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Memory can run out where even the exception that says so cannot be
// made: the run still ends in its one line, with status 1. Anything else
// that ends here is a fault of the program's own, and aborts as usual.
[[noreturn]] void OnTerminate() {
  if (!TerminatedForMemory()) std::abort();
  if (running_report != nullptr) running_report->EndOutOfMemory();
  const ssize_t wrote = write(STDERR_FILENO, varnock::kOutOfMemoryLine.data(),
                              varnock::kOutOfMemoryLine.size());
  static_cast<void>(wrote);
  _exit(kCheckFailed);
}

// Every failure, whatever its cause, is reported through here (or, at the
// deadline, by `report` itself).
int Fail(std::string_view text, varnock::RunReport& report) {
  return report.Finish(kCheckFailed, STDERR_FILENO, varnock::FailureLine(text));
}

// Asked to by VARNOCK_TEST_HOLD_AFTER_ANSWER, a test build holds the run once
// the answer is written until past the deadline, as a debugger or a busy
// machine might; the deadline's hard end then ends it.
void HoldAfterAnswer(varnock::Deadline::Clock::time_point expiry) {
  if constexpr (kTestHooks) {
    if (std::getenv("VARNOCK_TEST_HOLD_AFTER_ANSWER") != nullptr) {
      std::this_thread::sleep_until(expiry + std::chrono::seconds(1));
    }
  }
}

// Writing the answer is part of the run's one report: a failed write (closed
// pipe, full disk, file size limit) or one the deadline cuts short means the
// answer never arrived, so the check fails, and standard output may hold
// part of the answer. Once it is written, the answer is the report.
int Answer(const std::string& rendered, varnock::Deadline& deadline,
           varnock::RunReport& report) {
  if (const int error = report.Answer(rendered + "\n")) {
    const std::string cause = error == ETIMEDOUT
                                  ? std::string(varnock::Deadline::kExceeded)
                                  : std::strerror(error);
    return Fail("writing standard output: " + cause, report);
  }
  HoldAfterAnswer(deadline.expiry());
  report.Disarm();
  deadline.Release();
  return kAnswered;
}

template <class R>
int Report(const varnock::Result<R>& result, varnock::Deadline& deadline,
           varnock::RunReport& report) {
  if (result.error) return Fail(result.error.text(), report);
  return Answer(varnock::RenderIndented(result.value), deadline, report);
}

int Check(int argc, char** argv, varnock::RunReport& report,
          varnock::Deadline::Clock::time_point expires_at);

int Run(int argc, char** argv) {
  // The bound holds from the start: the usage and option errors are written
  // under it too. Armed first: preparing the check's line below starts
  // libcurl, and a system libcurl starts the TLS library with it, which
  // reads files the environment names and may block. Until then the line
  // names no request, for none has been made.
  const auto expires_at = varnock::Deadline::Clock::now() + kCheckTimeout;
  varnock::RunReport report(
      expires_at,
      varnock::FailureLine(std::string(varnock::Deadline::kExceeded)));
  running_report = &report;
  int status = kCheckFailed;
  try {
    status = Check(argc, argv, report, expires_at);
  } catch (const std::bad_alloc&) {
    report.EndOutOfMemory();
  }
  running_report = nullptr;
  return status;
}

int Check(int argc, char** argv, varnock::RunReport& report,
          varnock::Deadline::Clock::time_point expires_at) {
  const std::string_view program = argc > 0 ? argv[0] : "varnock-client";
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0),
                                           argv + argc);
  const varnock::FlagParse flags =
      varnock::ParseFlags(varnock::kProgramFlags, args);
  switch (flags.outcome) {
    case varnock::FlagParse::Outcome::kHelp:
      return report.Finish(kAnswered, STDERR_FILENO,
                           varnock::Usage(program, varnock::kProgramFlags));
    case varnock::FlagParse::Outcome::kError:
      return report.Finish(kBadOptions, STDERR_FILENO,
                           flags.message + "\n" +
                               varnock::Usage(program, varnock::kProgramFlags));
    case varnock::FlagParse::Outcome::kOk:
      break;
  }

  // Unset and empty both mean an empty key, as the library reads its own
  // variables.
  const char* key = std::getenv("VARNOCK_SERVICE_KEY");
  const varnock::Client client{flags.values.at("endpoint"),
                               key == nullptr ? "" : key, nullptr};
  varnock::Deadline deadline(expires_at);
  const std::string& domain = flags.values.at("domain");
  // The line the library would report on this deadline, so that the
  // deadline reads the same whichever of the two ends the check.
  const varnock::Error expired = domain.empty()
                                     ? client.HealthExpiryError()
                                     : client.EvaluateDomainExpiryError();
  report.Prepared(varnock::FailureLine(expired.text()));
  if (!domain.empty()) {
    return Report(
        client.EvaluateDomain(deadline, flags.values.at("alias"), domain),
        deadline, report);
  }
  return Report(client.Health(deadline), deadline, report);
}

// With a standard descriptor closed, the first one the run opens (the
// service's socket, say) would take its number, and the answer or the
// failure line would go into it. Each closed one is given the read end of a
// pipe whose write end is closed: it reads as empty, and a write to it fails
// with EBADF, as it would on the closed descriptor. A pipe needs no file, so
// this holds in an empty root as well.
void ReserveStandardDescriptors() {
  bool any_closed = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) any_closed = true;
  }
  if (!any_closed) return;
  int ends[2];
  if (pipe(ends) != 0) std::_Exit(kCheckFailed);
  // Both ends take the lowest free numbers; closing the write end frees its
  // number again, and dup() then fills each free one, lowest first.
  close(ends[1]);
  int last = ends[0];
  while (last <= STDERR_FILENO) {
    last = dup(ends[0]);
    if (last == -1) std::_Exit(kCheckFailed);
  }
  close(last);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(OnTerminate);
  std::set_new_handler(OnAllocationFailure);
  ReserveStandardDescriptors();
  // A closed standard output, or one at the file size limit, must show up as
  // a failed write, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  return Run(argc, argv);
}
