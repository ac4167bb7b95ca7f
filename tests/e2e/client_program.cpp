// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "tests/e2e/client_program.h"

#include <algorithm>

namespace varnock::e2e {

std::string ClientPath() { return VARNOCK_CLIENT_PATH; }

std::string HookedClientPath() { return VARNOCK_CLIENT_HOOKED_PATH; }

std::string Usage(std::string_view argv0) {
  return "Usage of " + std::string(argv0) +
         ":\n"
         "  -alias string\n"
         "    \trotating journey alias (default \"j1.local-check\")\n"
         "  -domain string\n"
         "    \toptional domain policy check\n"
         "  -endpoint string\n"
         "    \tVarnock control endpoint (default \"http://127.0.0.1:8053\")\n";
}

ProgramResult RunClient(const ClientRun& run) {
  const std::string client = run.hooked ? HookedClientPath() : ClientPath();
  ProgramRun program{.path = client,
                     .env = run.env,
                     .stdout_path = run.stdout_path,
                     .stdout_broken_pipe = run.stdout_broken_pipe,
                     .stdout_fd = run.stdout_fd,
                     .stderr_fd = run.stderr_fd,
                     .closed_fds = run.closed_fds,
                     .blocked_signals = run.blocked_signals,
                     .timeout = run.timeout};
  if (!run.limits.empty()) {
    program.path = "/usr/bin/prlimit";
    program.argv.push_back("prlimit");
    program.argv.insert(program.argv.end(), run.limits.begin(),
                        run.limits.end());
    program.argv.push_back("--");
    program.argv.push_back(client);
  } else {
    program.argv.push_back(run.argv0.value_or(client));
  }
  program.argv.insert(program.argv.end(), run.args.begin(), run.args.end());
  return RunProgram(program);
}

testing::AssertionResult Succeeded(const ProgramResult& result,
                                   std::string_view out) {
  if (result.exited && result.exit_status == 0 && result.out == out &&
      result.err.empty()) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "expected status 0 and stdout \"" << out << "\", got "
         << testing::PrintToString(result);
}

testing::AssertionResult FailedCheck(const ProgramResult& result) {
  const std::string& err = result.err;
  bool one_line = !err.empty() && err.back() == '\n' &&
                  std::count(err.begin(), err.end(), '\n') == 1;
  if (result.exited && result.exit_status == 1 && result.out.empty() &&
      one_line && err.starts_with(kFailurePrefix) &&
      err.size() > kFailurePrefix.size() + 1) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "expected status 1 and one failure line, got "
         << testing::PrintToString(result);
}

std::string FailureText(const ProgramResult& result) {
  std::string text = result.err;
  if (text.starts_with(kFailurePrefix)) text.erase(0, kFailurePrefix.size());
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

testing::AssertionResult MadeOf(const ProgramResult& result,
                                const ReplyCase& c) {
  if (!c.printed.empty()) return Succeeded(result, c.printed);
  if (testing::AssertionResult failed = FailedCheck(result); !failed) {
    return failed;
  }
  if (FailureText(result) == c.error) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "failed with \"" << FailureText(result)
                                     << "\", not \"" << c.error << "\"";
}

}  // namespace varnock::e2e
