// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Undoes a body's content coding (gzip, deflate or none) with zlib, fed in
// pieces as the body arrives, under a bound on the bytes it takes in and one
// on the bytes it gives out. It knows coding names and bytes, nothing of the
// protocol that carries them: a fault is evidence for its caller to word.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnock {

enum class ContentCoding {
  kIdentity,
  kGzip,     // every member, one after another (RFC 1952, section 2.2)
  kDeflate,  // zlib-wrapped (RFC 1950), or raw as some servers send it
};

// The coding's name as faults give it.
std::string_view CodingName(ContentCoding coding);

// Why a body could not be decoded.
struct ContentFault {
  enum class Kind {
    kUnsupported,    // `detail`: the codings named, as given
    kZlib,           // `detail`: zlib's message
    kTrailingBytes,  // bytes after the end of a deflate stream
    kIncomplete,     // the body ended inside the stream
    kEncodedBound,   // more bytes taken in than the encoded bound
    kOutOfMemory,    // zlib could not allocate its state
  };
  Kind kind = Kind::kZlib;
  ContentCoding coding = ContentCoding::kIdentity;
  std::string detail;
};

// The one coding a comma-separated list of codings (as a body's codings are
// listed, `identity` and empty elements meaning nothing) asks for, names
// compared without regard to case; `x-gzip` is gzip. A name not known here,
// or more than one coding to undo, is a kUnsupported fault.
struct CodingChoice {
  ContentCoding coding = ContentCoding::kIdentity;
  std::optional<ContentFault> fault;
};
CodingChoice ChooseCoding(std::string_view codings);

class ContentDecoder {
 public:
  struct Bounds {
    std::size_t decoded;  // decoded, at most, checked bytes included
    std::size_t encoded;  // taken in; one byte more is a kEncodedBound fault
  };
  // Receives each decoded piece; returns true when it needs no more. The
  // gzip member or deflate stream that piece came from is then still decoded
  // to its end, unseen by the sink and within the bounds, so that its check
  // value and length are checked; what follows it is not looked at.
  using Sink = std::function<bool(std::string_view)>;

  enum class Verdict {
    kMore,    // all of the piece was taken; the body may go on
    kEnough,  // the sink needs no more and its stream has ended; the
              // decoded bound was reached; or either bound, once the sink
              // needed no more
    kFault,   // see fault()
  };

  ContentDecoder(ContentCoding coding, Bounds bounds);
  ~ContentDecoder();
  ContentDecoder(ContentDecoder&&) noexcept;
  ContentDecoder& operator=(ContentDecoder&&) noexcept;

  // Decodes the next piece of the body into `sink`. After kEnough or kFault
  // the decoder takes nothing more.
  [[nodiscard]] Verdict Feed(std::string_view encoded, const Sink& sink);

  // The body has ended; false, with a kIncomplete fault, when it ended
  // inside a stream (the one the sink had enough in too). An empty body holds
  // no stream and is no fault.
  [[nodiscard]] bool Finish();

  // Valid after a kFault verdict.
  const ContentFault& fault() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnock
