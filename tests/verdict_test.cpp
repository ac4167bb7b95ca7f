// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/verdict.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "client/cause_table.h"
#include "client/transport.h"

namespace varnock {
namespace {

// Feeds hand-built evidence about one HTTP hop to Decide and checks that it names the expected
// cause in the expected words, without making any transfer. Small builders compose the evidence:
// Failed sets libcurl's code and text, Reading adds that the request went out, Newer and Older set
// the libcurl version, and With edits a copy. One table of rows then runs through Decide, each row
// judged alone. The remaining tests call LimitReached, CauseTable and CauseText directly, so that
// the wording and the set of causes are also checked apart from the evidence.
constexpr std::string_view kRefused =
    "Failed to connect to 127.0.0.1 port 9 after 0 ms: Could not connect to "
    "server";

// One row: `evidence` goes into Decide, and both `cause` and the exact `text` must come back, with
// kNone and no text for a success. Rows are initialised by position, so a reordered member means
// changing the rows too. A name that starts with "..." continues the row above it.
struct Case {
  std::string name;
  HopEvidence evidence;
  Cause cause;
  std::string text;
};

// Sets no curl_version, so a row whose outcome hangs on the libcurl version has to go through
// Newer or Older as well.
HopEvidence Failed(CURLcode code, std::string_view text) {
  HopEvidence e;
  e.code = code;
  e.curl_text = text;
  // Stands for allocations that were watched and all granted. Rows where one failed, or where none
  // were watched, override it, because an out-of-memory code is read differently in each case.
  e.memory = MemoryEvidence::kEnough;
  return e;
}

// libcurl's code for a field beyond its limit, which 7.88's headers lack.
constexpr auto kTooLarge = static_cast<CURLcode>(100);

// The evidence as the libcurl of Debian 13 (8.14) or 12 (7.88) gives it.
HopEvidence Newer(HopEvidence e) {
  // One byte each for major, minor and patch: 8, 0x0e = 14 and 1, so 8.14.1. This is past 8.6, so
  // kTooLarge and an out-of-memory code are both taken at their word.
  e.curl_version = 0x080e01;
  return e;
}
HopEvidence Older(HopEvidence e) {
  // The bytes 7, 0x58 = 88 and 0 give 7.88.0. Here CURLE_OUT_OF_MEMORY with memory at kEnough is
  // expected to become kHeaderBlockTooLarge, where the same evidence under Newer stays
  // kOutOfMemory.
  e.curl_version = 0x075800;
  return e;
}

// Works on its own copy, so rows can vary a shared base such as `refused` without affecting each
// other. The change runs last and therefore overrides what Failed or Reading set.
template <class Change>
HopEvidence With(HopEvidence e, const Change& change) {
  change(e);
  return e;
}

// libcurl's failure while it read the reply to a request that went out;
// `in_block`: after a status line the client saw.
HopEvidence Reading(CURLcode code, std::string_view text, bool in_block) {
  return With(Failed(code, text), [in_block](HopEvidence& e) {
    // Separates a refused reply from a refusal before sending: CURLE_UNSUPPORTED_PROTOCOL gives
    // kInvalidStatus with this set, but stays kOther in the row built by Failed alone.
    e.request_sent = true;
    // Decides how CURLE_WEIRD_SERVER_REPLY reads: false means the status line itself was bad and
    // gives kInvalidStatus, while true means a bad field and leaves libcurl's words.
    e.in_block = in_block;
  });
}

// Rows that carry several causes at once pin the precedence: a specific fault of the client's
// before memory, memory before descriptors and the deadline, a released deadline before an expired
// one, and the deadline before a head cut short. Each row is decided alone, so the order of the
// rows has no effect on the results.
TEST(VerdictTest, EvidenceDecidesTheCause) {
  // Shared base whose own outcome is kOther with libcurl's text. Rows that add one more piece of
  // evidence to it show that the addition, not the connect error, changes the verdict.
  const HopEvidence refused = Failed(CURLE_COULDNT_CONNECT, kRefused);
  const HopEvidence eof = Failed(
      CURLE_RECV_ERROR, "OpenSSL SSL_read: unexpected eof while reading");
  // A failed certificate check, recorded twice: in libcurl's code and text, and in the
  // verification result itself. The second record lets a later row replace the first and still
  // expect the same cause.
  const HopEvidence unverified = With(
      Failed(CURLE_PEER_FAILED_VERIFICATION,
             "SSL certificate problem: unable to get local issuer certificate"),
      [](HopEvidence& e) {
        e.verify_error = 20;
        e.verify_text = "unable to get local issuer certificate";
        // Expected in parentheses after the certificate error, and only for a verification
        // failure; the `eof` row below carries the same note and must not show it.
        e.roots_refusal = "trusted roots directory /ca.pem is not a directory";
      });
  const Case cases[] = {
      {"answered",
       With(HopEvidence{}, [](HopEvidence& e) { e.headers_done = true; }),
       Cause::kNone, ""},
      {"stopped after a rejection's headers",
       With(Failed(CURLE_WRITE_ERROR, "Failure writing output"),
            [](HopEvidence& e) { e.headers_done = e.stopped = true; }),
       Cause::kNone, ""},
      {"closed inside the header block", HopEvidence{},
       Cause::kClosedInHeaderBlock,
       "connection closed before the reply's header block ended"},
      {"libcurl's words pass on unchanged", refused, Cause::kOther,
       std::string(kRefused)},
      {"a socket refused for want of descriptors reads as such",
       With(refused, [](HopEvidence& e) { e.descriptors_errno = EMFILE; }),
       Cause::kOutOfDescriptors, "Too many open files"},
      {"the system's file table",
       With(refused, [](HopEvidence& e) { e.descriptors_errno = ENFILE; }),
       Cause::kSystemOutOfDescriptors, "Too many open files in system"},
      {"memory wins over libcurl's reading",
       With(Failed(CURLE_FAILED_INIT, "Failed initialization"),
            [](HopEvidence& e) { e.memory = MemoryEvidence::kRanOut; }),
       Cause::kOutOfMemory, "out of memory"},
      {"memory wins over the header limit libcurl's code suggests",
       With(Failed(CURLE_OUT_OF_MEMORY, "Out of memory"),
            [](HopEvidence& e) { e.memory = MemoryEvidence::kRanOut; }),
       Cause::kOutOfMemory, "out of memory"},
      {"memory wins over the roots bundle",
       With(Failed(CURLE_SSL_CACERT_BADFILE, "error setting certificate file"),
            [](HopEvidence& e) {
              e.memory = MemoryEvidence::kRanOut;
              // The same code and ca_file with memory left at kEnough give kTrustFile in "the
              // roots bundle" row. There curl_text is just "x", which shows that the expected
              // words are not taken from libcurl.
              e.ca_file = "/ca.pem";
            }),
       Cause::kOutOfMemory, "out of memory"},
      {"memory wins over descriptors and the deadline",
       With(refused,
            [](HopEvidence& e) {
              // Three causes compete here. With memory at kRanOut, neither EMFILE nor the expired
              // deadline may show in the verdict.
              e.memory = MemoryEvidence::kRanOut;
              e.descriptors_errno = EMFILE;
              e.deadline_expired = true;
            }),
       Cause::kOutOfMemory, "out of memory"},
      // Since 8.6 a field beyond libcurl's limit has its own code, and out
      // of memory is memory, also an allocation the hooks never saw
      // (nghttp2's).
      {"libcurl's field beyond its limit",
       Newer(
           Failed(kTooLarge, "A value or data field grew larger than allowed")),
       Cause::kHeaderBlockTooLarge,
       "reply header block larger than 65536 bytes"},
      {"...not after the header block",
       Newer(With(
           Failed(kTooLarge, "A value or data field grew larger than allowed"),
           [](HopEvidence& e) { e.headers_done = true; })),
       Cause::kOther, "A value or data field grew larger than allowed"},
      {"libcurl's out of memory with every watched allocation granted",
       Newer(Failed(CURLE_OUT_OF_MEMORY, "Out of memory")), Cause::kOutOfMemory,
       "out of memory"},
      {"...also when allocations were never watched",
       Newer(With(Failed(CURLE_OUT_OF_MEMORY, "Out of memory"),
                  [](HopEvidence& e) { e.memory = MemoryEvidence::kUnknown; })),
       Cause::kOutOfMemory, "out of memory"},
      {"...and after the header block",
       Newer(With(Failed(CURLE_OUT_OF_MEMORY, "Out of memory"),
                  [](HopEvidence& e) { e.headers_done = true; })),
       Cause::kOutOfMemory, "out of memory"},
      {"memory wins over descriptors",
       Newer(With(Failed(CURLE_OUT_OF_MEMORY, "Out of memory"),
                  [](HopEvidence& e) { e.descriptors_errno = EMFILE; })),
       Cause::kOutOfMemory, "out of memory"},
      // Older libcurl says it ran out of memory for a field beyond its
      // limit too, which the allocation hooks then disprove.
      {"older libcurl's out of memory with every allocation granted is a "
       "field beyond its limit",
       Older(Failed(CURLE_OUT_OF_MEMORY, "Out of memory")),
       Cause::kHeaderBlockTooLarge,
       "reply header block larger than 65536 bytes"},
      {"...but not when allocations were never watched",
       Older(With(Failed(CURLE_OUT_OF_MEMORY, "Out of memory"),
                  [](HopEvidence& e) { e.memory = MemoryEvidence::kUnknown; })),
       Cause::kOther, "Out of memory"},
      {"...nor after the header block",
       Older(With(Failed(CURLE_OUT_OF_MEMORY, "Out of memory"),
                  [](HopEvidence& e) { e.headers_done = true; })),
       Cause::kOther, "Out of memory"},
      {"...and older libcurl has no code of its own for the field",
       Older(Failed(kTooLarge, "Unknown error")), Cause::kOther,
       "Unknown error"},
      {"the client's own fault comes first",
       With(refused,
            [](HopEvidence& e) {
              // A cause the client found itself outranks even exhausted memory. A fault of kOther
              // is different: the next row expects libcurl's text for it.
              e.fault = Cause::kConflictingContentLength;
              e.memory = MemoryEvidence::kRanOut;
            }),
       Cause::kConflictingContentLength,
       "conflicting Content-Length values in reply"},
      {"a callback's unforeseen failure reads in libcurl's words",
       With(Failed(CURLE_WRITE_ERROR, "Failure writing output to destination"),
            [](HopEvidence& e) { e.fault = Cause::kOther; }),
       Cause::kOther, "Failure writing output to destination"},
      {"released",
       With(refused,
            [](HopEvidence& e) {
              // Both flags are set on purpose: the release must win, since expiry alone reads
              // "deadline exceeded".
              e.deadline_released = e.deadline_expired = true;
            }),
       Cause::kDeadlineReleased, "deadline released"},
      {"expired",
       With(Failed(CURLE_ABORTED_BY_CALLBACK, "Callback aborted"),
            [](HopEvidence& e) { e.deadline_expired = true; }),
       Cause::kDeadlineExceeded, "deadline exceeded"},
      {"libcurl's timeout is the deadline's",
       Failed(CURLE_OPERATION_TIMEDOUT, "Operation timed out after 4999 ms"),
       Cause::kDeadlineExceeded, "deadline exceeded"},
      {"a refused module",
       With(Failed(CURLE_SSL_CONNECT_ERROR, "Insufficient randomness"),
            [](HopEvidence& e) { e.refused_module = "/m/legacy.so"; }),
       Cause::kSharedModule,
       "OpenSSL configuration asks to load the shared module /m/legacy.so, "
       "which the static program cannot load"},
      {"a configuration leaving TLS unusable",
       With(Failed(CURLE_FAILED_INIT, "Failed initialization"),
            [](HopEvidence& e) { e.unusable_tls_config = "/etc/o.cnf"; }),
       Cause::kTlsConfiguration,
       "OpenSSL configuration /etc/o.cnf leaves no usable TLS algorithms"},
      {"the roots bundle",
       With(Failed(CURLE_SSL_CACERT_BADFILE, "x"),
            [](HopEvidence& e) { e.ca_file = "/ca.pem"; }),
       Cause::kTrustFile, "error setting certificate file: /ca.pem"},
      {"a verification failure carries the roots note", unverified,
       Cause::kCertificateVerification,
       "SSL certificate problem: unable to get local issuer certificate "
       "(trusted roots directory /ca.pem is not a directory)"},
      {"behind an https proxy the verification's own result",
       With(unverified,
            [](HopEvidence& e) {
              // The code no longer says that verification failed, so the verdict has to come from
              // verify_error and verify_text, which `unverified` still carries. The connection
              // reset in curl_text must not appear.
              e.code = CURLE_SSL_CONNECT_ERROR;
              e.curl_text = "OpenSSL SSL_connect: Connection reset";
              e.roots_refusal = "";
            }),
       Cause::kCertificateVerification,
       "SSL certificate problem: unable to get local issuer certificate"},
      {"no roots note on a failure after a verified handshake",
       With(eof,
            [](HopEvidence& e) {
              e.roots_refusal =
                  "trusted roots directory /ca.pem is not a directory";
            }),
       Cause::kOther, "OpenSSL SSL_read: unexpected eof while reading"},
      {"a failure at the proxy names it",
       With(refused, [](HopEvidence& e) { e.failed_proxy = "http://p:1"; }),
       Cause::kOther, "proxy http://p:1: " + std::string(kRefused)},
      {"a body zlib refuses names the coding and zlib's reason",
       With(Failed(CURLE_WRITE_ERROR,
                   "Failed writing received data to disk/application"),
            [](HopEvidence& e) {
              e.headers_done = true;
              e.fault = Cause::kContentInvalid;
              // The first part is the coding and the second zlib's reason; they fill "reply body
              // not valid gzip: incorrect header check".
              e.fault_details = {"gzip", "incorrect header check"};
            }),
       Cause::kContentInvalid,
       "reply body not valid gzip: incorrect header check"},
      {"a body cut inside its stream, after libcurl saw a clean end",
       With(HopEvidence{},
            [](HopEvidence& e) {
              e.headers_done = true;
              // libcurl reports no error here, and with headers_done alone this would be the
              // "answered" row. The fault by itself has to turn it into a failure.
              e.fault = Cause::kContentIncomplete;
              e.fault_details = {"deflate", ""};
            }),
       Cause::kContentIncomplete,
       "reply body not valid deflate: the body ends inside the stream"},
      {"a body cut inside its stream, before its length: the coding's words",
       With(Failed(CURLE_PARTIAL_FILE,
                   "transfer closed with 70 bytes remaining to read"),
            [](HopEvidence& e) {
              e.headers_done = true;
              // The fault outranks libcurl's partial-file error. The row after the next has the
              // same code and text without a fault and keeps "transfer closed with 70 bytes
              // remaining to read".
              e.fault = Cause::kContentIncomplete;
              e.fault_details = {"gzip", ""};
            }),
       Cause::kContentIncomplete,
       "reply body not valid gzip: the body ends inside the stream"},
      {"a body cut outside any coded stream: libcurl's words",
       With(Failed(CURLE_PARTIAL_FILE,
                   "transfer closed with 70 bytes remaining to read"),
            [](HopEvidence& e) { e.headers_done = true; }),
       Cause::kOther, "transfer closed with 70 bytes remaining to read"},
      {"libcurl gives up resending a refused request",
       With(Failed(CURLE_SEND_ERROR,
                   "Connection died, tried 5 times before giving up"),
            [](HopEvidence& e) {
              e.requests_sent = 8;
              e.resends = 6;
              // The refusals in a row are this count plus the first attempt: 5 + 1 = 6. The total
              // of 6 resends is not the source of that number, and the 8 requests sent are
              // reported as they stand.
              e.hop_resends = 5;
            }),
       Cause::kRequestsRefused,
       "the server refused the request 6 times in a row (8 requests sent)"},
      {"older libcurl gives up with the last receive error",
       With(Failed(CURLE_RECV_ERROR,
                   "Connection died, tried 5 times before giving up"),
            [](HopEvidence& e) {
              e.requests_sent = 6;
              e.resends = 5;
              // One first attempt and 5 resends make 6 requests, so both numbers in the text are
              // 6. The receive error must read like the send error above.
              e.hop_resends = 5;
            }),
       Cause::kRequestsRefused,
       "the server refused the request 6 times in a row (6 requests sent)"},
      {"a send that fails unresent is libcurl's",
       With(Failed(CURLE_SEND_ERROR, "Send failure: Broken pipe"),
            [](HopEvidence& e) {
              e.requests_sent = 3;
              // A resend earlier on is not enough for kRequestsRefused: hop_resends is not set
              // here, so the broken pipe stays in libcurl's words.
              e.resends = 1;
            }),
       Cause::kOther, "Send failure: Broken pipe"},
      {"the bound kept a resend from going out",
       With(Failed(CURLE_ABORTED_BY_CALLBACK,
                   "operation aborted by pre-request callback"),
            [](HopEvidence& e) {
              // The fault replaces libcurl's callback abort. The text gives the 10 requests sent
              // but no count of refusals in a row, although hop_resends is 3.
              e.fault = Cause::kRequestLimit;
              e.requests_sent = 10;
              e.resends = 7;
              e.hop_resends = 3;
            }),
       Cause::kRequestLimit,
       "too many requests, resends of refused requests included (10 requests "
       "sent)"},
      // What libcurl refused of the head before the client saw it reads the
      // same whichever libcurl refused it.
      {"a reply of no byte",
       Reading(CURLE_GOT_NOTHING, "Empty reply from server", false),
       Cause::kClosedInHeaderBlock,
       "connection closed before the reply's header block ended"},
      {"a close in the fields after a Content-Length",
       Reading(CURLE_PARTIAL_FILE,
               "transfer closed with 11 bytes remaining to read", true),
       Cause::kClosedInHeaderBlock,
       "connection closed before the reply's header block ended"},
      {"...but a body cut short is libcurl's to word",
       With(Reading(CURLE_PARTIAL_FILE,
                    "transfer closed with 11 bytes remaining to read", false),
            [](HopEvidence& e) { e.headers_done = true; }),
       Cause::kOther, "transfer closed with 11 bytes remaining to read"},
      {"a status line 8.14 refuses",
       Reading(CURLE_UNSUPPORTED_PROTOCOL,
               "Unsupported HTTP/1 subversion in response", false),
       Cause::kInvalidStatus, "reply without a valid status line"},
      {"...and 7.88",
       Reading(CURLE_UNSUPPORTED_PROTOCOL,
               "Unsupported HTTP version in response", false),
       Cause::kInvalidStatus, "reply without a valid status line"},
      {"a line after an interim block that is no status line",
       Reading(CURLE_WEIRD_SERVER_REPLY, "Invalid status line", false),
       Cause::kInvalidStatus, "reply without a valid status line"},
      {"a weird field is libcurl's to word",
       Reading(CURLE_WEIRD_SERVER_REPLY, "Header without colon", true),
       Cause::kOther, "Header without colon"},
      {"...and so is a protocol refused before any request went out",
       Failed(CURLE_UNSUPPORTED_PROTOCOL, "Protocol \"x\" not supported"),
       Cause::kOther, "Protocol \"x\" not supported"},
      {"a transfer coding the client refused names it",
       With(Reading(CURLE_WRITE_ERROR, "Failure writing output", false),
            [](HopEvidence& e) {
              e.headers_done = true;
              e.fault = Cause::kTransferCodingUnsupported;
              // The coding list is quoted whole, comma included, in the expected text.
              e.fault_details = {"gzip, chunked", ""};
            }),
       Cause::kTransferCodingUnsupported,
       "reply transfer coding \"gzip, chunked\" not supported"},
      {"a folded field libcurl's header store refused",
       Reading(CURLE_BAD_FUNCTION_ARGUMENT,
               "A libcurl function was given a bad argument", true),
       Cause::kFoldedHeaderLine,
       "reply header field folded over lines (obsolete line folding)"},
      {"the deadline wins over a head cut short",
       With(Reading(CURLE_GOT_NOTHING, "Empty reply from server", false),
            [](HopEvidence& e) { e.deadline_expired = true; }),
       Cause::kDeadlineExceeded, "deadline exceeded"},
      {"the multi handle",
       With(HopEvidence{},
            [](HopEvidence& e) {
              // Without this error the evidence would equal the empty HopEvidence of "closed
              // inside the header block", so the multi handle's failure has to be noticed before
              // that reading applies.
              e.multi = CURLM_OUT_OF_MEMORY;
              // Gets the prefix "multi handle: " and stays kOther; the words "Out of memory" alone
              // do not make the cause kOutOfMemory.
              e.curl_text = "Out of memory";
            }),
       Cause::kOther, "multi handle: Out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The checks below are EXPECTs, so one wrong row does not hide the others, and the trace names
    // the row that failed.
    const Verdict verdict = Decide(c.evidence);
    EXPECT_EQ(verdict.cause, c.cause);
    EXPECT_EQ(verdict.text, c.text);
  }
}

// The bound's failure says too many redirects only when no resend was
// among the requests sent.
TEST(VerdictTest, LimitReachedNamesWhatReachedIt) {
  // The arguments are the requests sent and the resends among them. With 10 and 0, redirects alone
  // used up the bound.
  const Verdict redirects = LimitReached(10, 0);
  EXPECT_EQ(redirects.cause, Cause::kRedirectLimit);
  EXPECT_EQ(redirects.text, "too many redirects (10 requests sent)");
  // A single resend among the 10 is enough to change both cause and wording.
  const Verdict resends = LimitReached(10, 1);
  EXPECT_EQ(resends.cause, Cause::kRequestLimit);
  EXPECT_EQ(resends.text,
            "too many requests, resends of refused requests included (10 "
            "requests sent)");
}

TEST(CauseTableTest, EveryCauseHasOneRow) {
  // The bounds rely on kOther being the first and kFoldedHeaderLine the last of a gapless run of
  // values. A cause added after kFoldedHeaderLine is covered only once the upper bound names it.
  for (int i = static_cast<int>(Cause::kOther);
       i <= static_cast<int>(Cause::kFoldedHeaderLine); ++i) {
    const auto cause = static_cast<Cause>(i);
    int rows = 0;
    // Each match adds 1, so a cause without a row gives 0 and a duplicated one 2; both fail, and
    // the message shows the cause's number.
    for (const CauseRow& row : CauseTable()) rows += row.cause == cause;
    EXPECT_EQ(rows, 1) << i;
  }
}

// The encoded bound's words name the bound the transport keeps.
TEST(CauseTableTest, EncodedBoundTextNamesTheBound) {
  // The number comes from the transport's constant, not a literal, so changing the bound without
  // the table's wording fails here.
  EXPECT_EQ(CauseText(Cause::kContentEncodedBound, "gzip"),
            "gzip-coded reply body larger than " +
                std::to_string(kMaxEncodedReplyBodyBytes) + " bytes");
}

// The program's own words for the system's causes are the system's.
TEST(CauseTableTest, DescriptorTextsAreTheSystems) {
  // EMFILE is the process's own descriptor limit and ENFILE the system-wide file table, so swapped
  // texts would fail here.
  EXPECT_EQ(CauseText(Cause::kOutOfDescriptors), std::strerror(EMFILE));
  EXPECT_EQ(CauseText(Cause::kSystemOutOfDescriptors), std::strerror(ENFILE));
}

}  // namespace
}  // namespace varnock
