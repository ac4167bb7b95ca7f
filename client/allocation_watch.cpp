// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

#include "client/allocation_watch.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#if VARNOCK_WATCH_ARES
#include <ares.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace varnock {
namespace {

// Process-wide because the hooks are: the libraries call them with no
// context to keep a count in.
struct Watch {
  std::atomic<std::uint64_t> failed{0};
  std::atomic<bool> openssl_hooked{false};
  std::atomic<bool> curl_hooked{false};
};

Watch& TheWatch() {
  static Watch watch;
  return watch;
}

// Set by the confirming probe's own thread while it runs.
thread_local bool probing = false;
thread_local bool probe_seen = false;

void* Counted(void* got, bool wanted) {
  if (probing) probe_seen = true;
  if (got == nullptr && wanted) NoteFailedAllocation();
  return got;
}

void* CurlMalloc(std::size_t size) {
  return Counted(std::malloc(size), size != 0);
}
void CurlFree(void* p) { std::free(p); }
void* CurlRealloc(void* p, std::size_t size) {
  return Counted(std::realloc(p, size), size != 0);
}
char* CurlStrdup(const char* s) {
  return static_cast<char*>(Counted(strdup(s), true));
}
void* CurlCalloc(std::size_t n, std::size_t size) {
  return Counted(std::calloc(n, size), n != 0 && size != 0);
}

void* CryptoMalloc(std::size_t size, const char*, int) {
  return Counted(std::malloc(size), size != 0);
}
void* CryptoRealloc(void* p, std::size_t size, const char*, int) {
  return Counted(std::realloc(p, size), size != 0);
}
void CryptoFree(void* p, const char*, int) { std::free(p); }

#if VARNOCK_WATCH_ARES
void* AresMalloc(std::size_t size) {
  return Counted(std::malloc(size), size != 0);
}
void* AresRealloc(void* p, std::size_t size) {
  return Counted(std::realloc(p, size), size != 0);
}
void AresFree(void* p) { std::free(p); }
#endif

}  // namespace

bool InstallAllocationHooks() {
  // OpenSSL refuses once it has allocated anything: then it is unwatched.
  TheWatch().openssl_hooked =
      CRYPTO_set_mem_functions(CryptoMalloc, CryptoRealloc, CryptoFree) == 1;
#if VARNOCK_WATCH_ARES
  // The project's libcurl resolves names with c-ares, which it starts with
  // ares_library_init: started first, with the hooks, c-ares then only
  // counts that start.
  if (ares_library_init_mem(ARES_LIB_INIT_ALL, AresMalloc, AresFree,
                            AresRealloc) != ARES_SUCCESS) {
    return false;
  }
#endif
  // libcurl ignores these when it has started already (so does
  // curl_global_init_mem); ConfirmCurlHooks() finds out.
  return curl_global_init_mem(CURL_GLOBAL_DEFAULT, CurlMalloc, CurlFree,
                              CurlRealloc, CurlStrdup, CurlCalloc) == CURLE_OK;
}

void ConfirmCurlHooks() {
  probing = true;
  probe_seen = false;
  curl_slist* probe = curl_slist_append(nullptr, "probe");
  curl_slist_free_all(probe);
  probing = false;
  TheWatch().curl_hooked = probe_seen;
}

bool AllocationsWatched() {
  return TheWatch().openssl_hooked && TheWatch().curl_hooked;
}

std::uint64_t FailedAllocations() {
  return TheWatch().failed.load(std::memory_order_relaxed);
}

void NoteFailedAllocation() {
  TheWatch().failed.fetch_add(1, std::memory_order_relaxed);
}

MemoryEvidence MemorySince(std::uint64_t before) {
  if (FailedAllocations() != before) return MemoryEvidence::kRanOut;
  return AllocationsWatched() ? MemoryEvidence::kEnough
                              : MemoryEvidence::kUnknown;
}

}  // namespace varnock
