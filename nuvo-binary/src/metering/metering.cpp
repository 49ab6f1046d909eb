// Fuel, signature and heap counters of the metering runtime. This file is compiled without
// the metering pass: nothing here carries block charges or is routed back into itself.
#include "metering.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/syscall.h>
#include <unistd.h>

#include "accounting.h"
#include "seed_hash.h"

#ifndef NUVO_BUILD_SEED
#error "NUVO_BUILD_SEED must be defined (the build passes the seed as a string literal)"
#endif

extern "C" {

int64_t __fuel_remaining = 10000;
uint64_t __runtime_signature = nuvo::metering::initial_signature(NUVO_BUILD_SEED);
int64_t __curr_memory_usage = 0;
int64_t __max_memory_usage = 0;
uint64_t __total_memory_usage = 0;


}  // extern "C"

// The two thread accumulators are the halves of one 16-byte thread-local block,
// __thread_local_meter (fuel, then signature), which is what metered code addresses: one
// thread-pointer offset reaches both (on AArch64 one GOT entry instead of two). Only an
// assembler definition can give one object three names at fixed offsets.
asm(R"(
  .section .tbss,"awT",%nobits
  .p2align 4
  .globl __thread_local_meter
  .hidden __thread_local_meter
  .type __thread_local_meter, %tls_object
  .size __thread_local_meter, 16
__thread_local_meter:
  .globl __thread_local_fuel_used
  .hidden __thread_local_fuel_used
  .type __thread_local_fuel_used, %tls_object
  .size __thread_local_fuel_used, 8
__thread_local_fuel_used:
  .zero 8
  .globl __thread_local_runtime_signature
  .hidden __thread_local_runtime_signature
  .type __thread_local_runtime_signature, %tls_object
  .size __thread_local_runtime_signature, 8
__thread_local_runtime_signature:
  .zero 8
  .previous
)");

extern "C" {

// Once-only: the first thread whose commit takes the budget below zero prints the
// signature as of that commit and ends the process with one exit(87). Any other thread
// that gets here meanwhile (its commit found the budget gone too) stops for good: a
// second exit would run the exit handlers a second time alongside the first, and a
// second line could cut into the first. The ending thread itself may get here again from
// its exit handlers (static destructors, atexit functions of metered code): the exit is
// under way, so its commits go on without printing.
void __nuvo_fuel_exhausted(void) {
  static pid_t ending_thread = 0;
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  pid_t expected = 0;
  if (!__atomic_compare_exchange_n(&ending_thread, &expected, self, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    if (expected == self) return;
    for (;;) pause();  // until the ending thread's exit ends the process
  }
  const uint64_t signature = __atomic_load_n(&__runtime_signature, __ATOMIC_RELAXED);
  std::printf("\nRuntime signature: %lu\n", static_cast<unsigned long>(signature));
  std::exit(87);
}

void __check_fuel(uint64_t amount) {
  int64_t after = __atomic_sub_fetch(&__fuel_remaining, static_cast<int64_t>(amount),
                                     __ATOMIC_RELAXED);
  if (after < 0) __nuvo_fuel_exhausted();
}

void __commit_tls(void) {
  // Fuel first: when the budget runs out, the thread's pending signature is deliberately
  // not part of the printed signature.
  int64_t fuel = __thread_local_fuel_used;
  if (fuel >= 1) {
    __check_fuel(static_cast<uint64_t>(fuel));
    __thread_local_fuel_used = 0;
  }
  uint64_t sig = __thread_local_runtime_signature;
  if (sig != 0) {
    __atomic_fetch_xor(&__runtime_signature, sig, __ATOMIC_RELAXED);
    __thread_local_runtime_signature = 0;
  }
}

}  // extern "C"

namespace {

// Largest alignment malloc/realloc guarantee on this platform.
constexpr size_t kMallocAlign = alignof(std::max_align_t);

void* aligned_block(size_t size, size_t align) {
  void* p = nullptr;
  // posix_memalign wants a power of two that is a multiple of sizeof(void*); anything
  // above the malloc guarantee satisfies the latter.
  if (posix_memalign(&p, align, size != 0 ? size : 1) != 0) return nullptr;
  return p;
}

}  // namespace

extern "C" {

void* __nuvo_alloc(size_t size, size_t align) {
  nuvo::metering::count_allocation(size);
  if (align <= kMallocAlign) return std::malloc(size != 0 ? size : 1);
  return aligned_block(size, align);
}

void* __nuvo_realloc(void* p, size_t old_size, size_t align, size_t new_size) {
  nuvo::metering::count_reallocation(old_size, new_size);
  if (align <= kMallocAlign) return std::realloc(p, new_size != 0 ? new_size : 1);
  // realloc does not keep an alignment above the malloc guarantee: move by hand.
  void* q = aligned_block(new_size, align);
  if (q == nullptr) return nullptr;  // the old block stays valid, as with realloc
  if (p != nullptr) {
    std::memcpy(q, p, old_size < new_size ? old_size : new_size);
    std::free(p);
  }
  return q;
}

void __nuvo_release(void* p, size_t size, size_t align) {
  (void)align;  // free() takes blocks of every alignment
  __atomic_fetch_sub(&__curr_memory_usage, static_cast<int64_t>(size), __ATOMIC_RELAXED);
  std::free(p);
}

void __nuvo_alloc_failed(size_t size, size_t align) {
  std::fprintf(stderr, "memory allocation of %zu bytes (alignment %zu) failed\n", size,
               align);
  std::abort();
}

}  // extern "C"
