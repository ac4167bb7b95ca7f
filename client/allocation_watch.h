// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 The varnock-client authors

// Evidence that memory ran out: libcurl's and OpenSSL's allocations go
// through hooks that count the ones refused, and the client's own C++ notes
// each std::bad_alloc it catches. Without the hooks (a program that started
// libcurl or OpenSSL itself first) a lack of failures proves nothing, and
// the evidence says so.
#pragma once

#include <cstdint>

namespace varnock {

// Installs the hooks; must run before libcurl and OpenSSL start, once
// (curl_global.cpp). Whether both libraries took them.
bool InstallAllocationHooks();

// Call after libcurl started: whether its allocations go through the hooks,
// found by making one. Both this and OpenSSL's acceptance must hold for
// AllocationsWatched().
void ConfirmCurlHooks();

// Whether every allocation of libcurl and OpenSSL is counted.
bool AllocationsWatched();

// Failed allocations so far in the process: a hop compares the count at its
// start and its end.
std::uint64_t FailedAllocations();

// For an allocation that failed outside the hooks (std::bad_alloc caught).
void NoteFailedAllocation();

// What a hop knows about memory.
enum class MemoryEvidence { kUnknown, kEnough, kRanOut };

// kRanOut when the count moved since `before`; else kEnough when watched,
// kUnknown when not.
MemoryEvidence MemorySince(std::uint64_t before);

}  // namespace varnock
