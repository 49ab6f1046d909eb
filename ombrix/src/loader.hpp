// The machinery shared by the six binding modules: a one-time cell holding a library's
// function table, the search that opens the library under its candidate file names, and
// symbol binding. Each module's sys.hpp expands its function list over these pieces.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <utility>

#include "ombrix/lib.hpp"

namespace ombrix::detail {

enum CellState : std::uint32_t {
  kCellEmpty = 0,     // nothing stored; the next use searches from the first candidate
  kCellFilling = 1,   // one thread is searching and binding; others wait
  kCellComplete = 2,  // holds a complete table for the rest of the process
};

// A lazily filled, process-wide cell holding one T. Constant-initialised (safe to use from
// any static constructor) and never destroyed: once complete, the value stays valid until
// the process ends. Readers of a complete cell do one acquire load and take no lock.
template <class T>
class OnceCell {
 public:
  constexpr OnceCell() noexcept = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // One acquire load. Once true, value() may be read.
  [[nodiscard]] bool is_complete() const noexcept {
    return state_.load(std::memory_order_acquire) == kCellComplete;
  }
  [[nodiscard]] CellState state() const noexcept {
    return static_cast<CellState>(state_.load(std::memory_order_acquire));
  }
  // How many threads have found the cell being filled and wait for the fill to end: lets a
  // test hold a fill until the threads it races have arrived, instead of guessing a time.
  [[nodiscard]] std::uint32_t waiting() const noexcept {
    return waiting_.load(std::memory_order_acquire);
  }
  // The stored value; valid only after is_complete() or get_or_init() returned.
  [[nodiscard]] const T& value() const noexcept {
    return *std::launder(reinterpret_cast<const T*>(storage_));
  }

  // Returns the value, running `fill` (which returns a T) first if the cell is empty.
  // Exactly one thread fills; threads arriving meanwhile block until it finishes. If `fill`
  // throws, the cell goes back to empty, the waiters wake (one of them fills anew) and the
  // exception propagates to the filling thread's caller.
  template <class F>
  const T& get_or_init(F&& fill) {
    std::uint32_t s = state_.load(std::memory_order_acquire);
    for (;;) {
      if (s == kCellComplete) return value();
      if (s == kCellEmpty) {
        if (state_.compare_exchange_weak(s, kCellFilling, std::memory_order_acquire,
                                         std::memory_order_acquire)) {
          try {
            ::new (static_cast<void*>(storage_)) T(std::forward<F>(fill)());
          } catch (...) {
            state_.store(kCellEmpty, std::memory_order_release);
            state_.notify_all();
            throw;
          }
          state_.store(kCellComplete, std::memory_order_release);
          state_.notify_all();
          return value();
        }
        continue;  // lost the race; `s` holds the state that won
      }
      waiting_.fetch_add(1, std::memory_order_release);
      state_.wait(kCellFilling, std::memory_order_acquire);
      waiting_.fetch_sub(1, std::memory_order_release);
      s = state_.load(std::memory_order_acquire);
    }
  }

 private:
  std::atomic<std::uint32_t> state_{kCellEmpty};
  std::atomic<std::uint32_t> waiting_{0};
  alignas(T) unsigned char storage_[sizeof(T)]{};
};

// Owns an open library handle; closes it when destroyed. A table stored in a cell is never
// destroyed, so its library stays open for the life of the process.
class LibraryHandle {
 public:
  constexpr LibraryHandle() noexcept = default;
  explicit LibraryHandle(void* handle) noexcept : handle_(handle) {}
  LibraryHandle(LibraryHandle&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
  LibraryHandle& operator=(LibraryHandle&& o) noexcept {
    if (this != &o) {
      reset();
      handle_ = std::exchange(o.handle_, nullptr);
    }
    return *this;
  }
  LibraryHandle(const LibraryHandle&) = delete;
  LibraryHandle& operator=(const LibraryHandle&) = delete;
  ~LibraryHandle() { reset(); }

  [[nodiscard]] void* get() const noexcept { return handle_; }
  void* release() noexcept { return std::exchange(handle_, nullptr); }
  void reset() noexcept;

 private:
  void* handle_ = nullptr;
};

// Opens the first file name that loads, trying the 13 candidates of each base name in
// order with the loader's normal search path and lazy binding. Faults with
// panic_no_lib_found (naming the first base name) when none opens.
void* open_first_candidate(std::span<const std::string_view> base_names);

// Looks `name` up in `handle`. Faults with "Expected symbol in library: <loader text>" when
// the loader reports an error; the caller's owner of the handle closes it while unwinding.
void* bind_symbol(void* handle, const char* name);

// Fills `cell` by searching for the library and binding its table, unless it is complete.
template <class Lib>
const Lib& fill_cell(OnceCell<Lib>& cell, std::span<const std::string_view> base_names) {
  return cell.get_or_init([base_names] { return Lib::from_library(open_first_candidate(base_names)); });
}

// Counts of loader operations made by the layer, for diagnostics and tests. Only the
// search and binding paths touch them; forwarding calls never do.
struct LoaderCounts {
  std::atomic<std::uint64_t> open_attempts{0};  // dlopen calls
  std::atomic<std::uint64_t> opens{0};          // dlopen calls that returned a handle
  std::atomic<std::uint64_t> lookups{0};        // dlsym calls
  std::atomic<std::uint64_t> closes{0};         // dlclose calls
  std::atomic<std::uint64_t> searches{0};       // runs of open_first_candidate
};
LoaderCounts& loader_counts() noexcept;

}  // namespace ombrix::detail
