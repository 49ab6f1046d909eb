// Simulated-device modules: user-space contexts for the threads of a block.
//
// A context switch saves the callee-saved registers on the running stack, stores the stack
// pointer, loads the other one and restores its registers. Written here rather than taken
// from a library because a module must stay a self-contained shared object (it is loaded into
// a host runner that ships no context library), and because the two switch sequences below
// are all the switching the block scheduler needs; simdev/README.md gives the measured cost
// against the alternatives. The switch leaves by an indirect jump rather than a return: it
// never returns to where it was called from, and a return would defeat the processor's
// return prediction every time. The floating-point control registers are not switched: every
// context of a block runs on one host thread and kernels do not change rounding modes.
//
// Each module has its own copy (hidden, in a COMDAT group, so that several kernel sources in
// one module link).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A module built with a sanitizer tells it of every switch: AddressSanitizer must know which
// stack is running (or it takes the contexts' stacks for overflows of the host thread's), and
// ThreadSanitizer keeps a call history and clock per context (without them it mixes the
// contexts' histories and crashes). The hooks come from the compiler's own runtime headers.
// Other builds compile none of it: their switch is the bare sequence below.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NUVO_SIM_FIBER_ASAN 1
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if __has_feature(thread_sanitizer)
#define NUVO_SIM_FIBER_TSAN 1
#include <sanitizer/tsan_interface.h>
#endif
#endif
#if defined(NUVO_SIM_FIBER_ASAN) || defined(NUVO_SIM_FIBER_TSAN)
#define NUVO_SIM_FIBER_SANITIZED 1
#endif

extern "C" {
// Saves the running context at *save_sp, switches to the context whose stack pointer is
// to_sp and makes the switch that started or resumed it there return `value`.
__attribute__((visibility("hidden"))) void* nuvo_sim_fiber_switch(void** save_sp, void* to_sp,
                                                                  void* value);
// First code a new context runs: calls fn(arg, value) with the registers fiber_make set up.
__attribute__((visibility("hidden"))) void nuvo_sim_fiber_start();
}

#if defined(__x86_64__)
__asm__(
    ".pushsection .text.nuvo_sim_fiber_switch,\"axG\",@progbits,nuvo_sim_fiber_switch,comdat\n"
    ".globl nuvo_sim_fiber_switch\n"
    ".hidden nuvo_sim_fiber_switch\n"
    ".type nuvo_sim_fiber_switch,@function\n"
    ".p2align 4\n"
    "nuvo_sim_fiber_switch:\n"
    "  pushq %rbp\n"
    "  pushq %rbx\n"
    "  pushq %r12\n"
    "  pushq %r13\n"
    "  pushq %r14\n"
    "  pushq %r15\n"
    "  movq %rsp, (%rdi)\n"
    "  movq %rsi, %rsp\n"
    "  popq %r15\n"
    "  popq %r14\n"
    "  popq %r13\n"
    "  popq %r12\n"
    "  popq %rbx\n"
    "  popq %rbp\n"
    "  popq %rcx\n"
    "  movq %rdx, %rax\n"
    "  jmpq *%rcx\n"
    ".size nuvo_sim_fiber_switch, .-nuvo_sim_fiber_switch\n"
    ".globl nuvo_sim_fiber_start\n"
    ".hidden nuvo_sim_fiber_start\n"
    ".type nuvo_sim_fiber_start,@function\n"
    "nuvo_sim_fiber_start:\n"
    "  movq %r13, %rdi\n"
    "  movq %rax, %rsi\n"
    "  callq *%r12\n"
    "  ud2\n"
    ".size nuvo_sim_fiber_start, .-nuvo_sim_fiber_start\n"
    ".popsection\n");
#elif defined(__aarch64__)
__asm__(
    ".pushsection .text.nuvo_sim_fiber_switch,\"axG\",%progbits,nuvo_sim_fiber_switch,comdat\n"
    ".globl nuvo_sim_fiber_switch\n"
    ".hidden nuvo_sim_fiber_switch\n"
    ".type nuvo_sim_fiber_switch,%function\n"
    ".p2align 4\n"
    "nuvo_sim_fiber_switch:\n"
    "  sub sp, sp, #160\n"
    "  stp x19, x20, [sp, #0]\n"
    "  stp x21, x22, [sp, #16]\n"
    "  stp x23, x24, [sp, #32]\n"
    "  stp x25, x26, [sp, #48]\n"
    "  stp x27, x28, [sp, #64]\n"
    "  stp x29, x30, [sp, #80]\n"
    "  stp d8, d9, [sp, #96]\n"
    "  stp d10, d11, [sp, #112]\n"
    "  stp d12, d13, [sp, #128]\n"
    "  stp d14, d15, [sp, #144]\n"
    "  mov x9, sp\n"
    "  str x9, [x0]\n"
    "  mov sp, x1\n"
    "  ldp x19, x20, [sp, #0]\n"
    "  ldp x21, x22, [sp, #16]\n"
    "  ldp x23, x24, [sp, #32]\n"
    "  ldp x25, x26, [sp, #48]\n"
    "  ldp x27, x28, [sp, #64]\n"
    "  ldp x29, x30, [sp, #80]\n"
    "  ldp d8, d9, [sp, #96]\n"
    "  ldp d10, d11, [sp, #112]\n"
    "  ldp d12, d13, [sp, #128]\n"
    "  ldp d14, d15, [sp, #144]\n"
    "  add sp, sp, #160\n"
    "  mov x0, x2\n"
    "  br x30\n"
    ".size nuvo_sim_fiber_switch, .-nuvo_sim_fiber_switch\n"
    ".globl nuvo_sim_fiber_start\n"
    ".hidden nuvo_sim_fiber_start\n"
    ".type nuvo_sim_fiber_start,%function\n"
    "nuvo_sim_fiber_start:\n"
    "  mov x1, x0\n"
    "  mov x0, x20\n"
    "  blr x19\n"
    "  brk #0\n"
    ".size nuvo_sim_fiber_start, .-nuvo_sim_fiber_start\n"
    ".popsection\n");
#else
#error "simulated-device modules switch contexts on x86-64 and AArch64 only"
#endif

namespace nuvo::sim::fiber {

using entry_fn = void (*)(void* arg, void* value);

// The loop context (the plain loop over a range of blocks, see sim_block.h) gets a stack as
// large as a host thread's, reserved, not committed (a context uses only the pages it
// touches), below an inaccessible guard region: barrier-free kernels run there, as they would
// on the host thread. The contexts of the other threads of a cooperative block are small and
// carved from slabs, as a block may need a thousand of them per host thread; the bottom word
// of each holds a canary checked whenever the context is handed back.
inline constexpr size_t kLoopStackBytes = size_t{8} << 20;
inline constexpr size_t kGuardBytes = size_t{64} << 10;  // covers 64 KiB pages too
inline constexpr size_t kThreadStackBytes = size_t{64} << 10;
inline constexpr uint64_t kCanary = 0x6e75766f5f737461ull;

// Lays out a first frame on the stack ending at `top` (16-byte aligned) so that switching to
// the returned stack pointer calls fn(arg, value).
inline void* make(unsigned char* top, entry_fn fn, void* arg) {
  auto* p = reinterpret_cast<uintptr_t*>(top);
#if defined(__x86_64__)
  p -= 7;  // r15 r14 r13 r12 rbx rbp, return address
  p[0] = p[1] = 0;
  p[2] = reinterpret_cast<uintptr_t>(arg);  // r13
  p[3] = reinterpret_cast<uintptr_t>(fn);   // r12
  p[4] = p[5] = 0;
  p[6] = reinterpret_cast<uintptr_t>(&nuvo_sim_fiber_start);
#else
  p -= 20;  // x19..x28, x29 x30, d8..d15
  for (int i = 0; i < 20; ++i) p[i] = 0;
  p[0] = reinterpret_cast<uintptr_t>(fn);    // x19
  p[1] = reinterpret_cast<uintptr_t>(arg);   // x20
  p[11] = reinterpret_cast<uintptr_t>(&nuvo_sim_fiber_start);  // x30
#endif
  return p;
}

#if defined(NUVO_SIM_FIBER_SANITIZED)
// What the sanitizers know of a context: its stack and ThreadSanitizer's record of it.
struct Sanitized {
  const void* bottom = nullptr;
  size_t size = 0;
  void* tsan = nullptr;
  uint32_t starts = 0;  // contexts started on the stack since `tsan` was made
};

inline thread_local void* t_discarded_sp = nullptr;

// Switches as nuvo_sim_fiber_switch does, telling the sanitizers. `leaving`: the running
// context is never resumed (its stack is free for a new one, and AddressSanitizer drops the
// frames it moved off the stack to catch uses after return: so the stack pointer, which
// nobody reads again, is not saved into them).
inline void* switch_to(void** save_sp, void* to_sp, void* value, const Sanitized& to,
                       bool leaving) {
  if (leaving) save_sp = &t_discarded_sp;
#if defined(NUVO_SIM_FIBER_ASAN)
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(leaving ? nullptr : &fake_stack, to.bottom, to.size);
#endif
#if defined(NUVO_SIM_FIBER_TSAN)
  __tsan_switch_to_fiber(to.tsan, 0);
#endif
  void* r = nuvo_sim_fiber_switch(save_sp, to_sp, value);
#if defined(NUVO_SIM_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
  return r;
}

// First thing a context runs. `from`, when given, learns the stack that switched to it.
inline void started([[maybe_unused]] Sanitized* from) {
#if defined(NUVO_SIM_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(nullptr, from ? &from->bottom : nullptr,
                                  from ? &from->size : nullptr);
#endif
}

// A stack whose frames were abandoned rather than returned from: their redzones are still
// marked poisoned.
inline void unpoison([[maybe_unused]] const Sanitized& s) {
#if defined(NUVO_SIM_FIBER_ASAN)
  __asan_unpoison_memory_region(s.bottom, s.size);
#endif
}

// A context starting afresh on its stack: the frames of the one before it never returned, so
// ThreadSanitizer's call history of the stack only grows; now and then (making a record costs
// two system calls, and a block can start hundreds of thousands of contexts) the stack gets a
// new record, long before the history can fill (it holds tens of thousands of frames).
inline constexpr uint32_t kStartsPerHistory = 256;

inline void new_history([[maybe_unused]] Sanitized& s) {
#if defined(NUVO_SIM_FIBER_TSAN)
  if (s.tsan && ++s.starts < kStartsPerHistory) return;
  if (s.tsan) __tsan_destroy_fiber(s.tsan);
  s.tsan = __tsan_create_fiber(0);
  s.starts = 0;
#endif
}
#endif

[[noreturn]] inline void out_of_memory(const char* what) {
  std::fprintf(stderr, "simulated device: no memory for %s\n", what);
  std::abort();
}

inline void* map_bytes(size_t n, const char* what) {
  void* m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (m == MAP_FAILED) out_of_memory(what);
  return m;
}

// Maps the loop context's stack with its guard region. Returns the top.
inline unsigned char* map_loop_stack() {
  auto* base = static_cast<unsigned char*>(
      map_bytes(kLoopStackBytes + kGuardBytes, "the stack of a block's loop"));
  mprotect(base, kGuardBytes, PROT_NONE);
  return base + kGuardBytes + kLoopStackBytes;
}

}  // namespace nuvo::sim::fiber
