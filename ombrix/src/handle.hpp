// Shared handles: intrusive reference-counted ownership whose control block layout is
// fixed by us (not by a standard library), so a handle can cross the plug-in boundary
// as one word and be released by code built separately from the code that made it.
//
// Block layout (identical to nuvo_handle_block in nuvo/plugin.h):
//   word 0  strong count        word 2  destroy(block): the object's release steps
//   word 1  weak count          word 3  deallocate(block): frees the block's storage
//   then the object, at the first offset after the header suited to its alignment.
//
// The destroy/deallocate functions belong to whoever created the block, so the last
// owner never has to know the allocator or the object's code. Giving up a reference is
// a fetch_sub with release ordering; the one that reaches zero is followed by an
// acquire fence (so every write made through other references is visible) and then by
// the object's destruction. The weak count is 1 while strong references exist; nothing
// here hands out weak references, but the word keeps the layout open for them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace ombrix {

struct HandleBlock {
  std::atomic<std::uint64_t> strong;
  std::atomic<std::uint64_t> weak;
  void (*destroy)(HandleBlock* self);
  void (*deallocate)(HandleBlock* self);
};
static_assert(sizeof(std::atomic<std::uint64_t>) == 8 && std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::is_standard_layout_v<HandleBlock> && sizeof(HandleBlock) == 32);
static_assert(offsetof(HandleBlock, strong) == 0, "the strong count is the first word");

namespace detail {
// Gives up one strong reference of `b`.
inline void release_block(HandleBlock* b) noexcept {
  if (b->strong.fetch_sub(1, std::memory_order_release) != 1) return;
  std::atomic_thread_fence(std::memory_order_acquire);
  b->destroy(b);
  if (b->weak.fetch_sub(1, std::memory_order_release) != 1) return;
  std::atomic_thread_fence(std::memory_order_acquire);
  b->deallocate(b);
}
}  // namespace detail

template <class T>
class Handle {
  struct Node {
    HandleBlock header;
    T value;
  };
  static_assert(offsetof(Node, header) == 0);

 public:
  Handle() noexcept = default;
  Handle(std::nullptr_t) noexcept {}

  // Builds a T in a fresh block holding one strong reference.
  template <class... Args>
  static Handle make(Args&&... args) {
    void* mem = ::operator new(sizeof(Node), std::align_val_t{alignof(Node)});
    Node* n = static_cast<Node*>(mem);
    try {
      ::new (static_cast<void*>(&n->value)) T(std::forward<Args>(args)...);
    } catch (...) {
      ::operator delete(mem, std::align_val_t{alignof(Node)});
      throw;
    }
    ::new (static_cast<void*>(&n->header)) HandleBlock{{1}, {1}, &destroy_node, &deallocate_node};
    return Handle(&n->header);
  }

  // Takes over one reference that the caller already owns (e.g. received as a word).
  static Handle adopt(HandleBlock* raw) noexcept { return Handle(raw); }
  static Handle adopt(void* raw) noexcept { return Handle(static_cast<HandleBlock*>(raw)); }
  // Takes a new reference to a block the caller only borrows.
  static Handle retain(HandleBlock* raw) noexcept {
    if (raw) raw->strong.fetch_add(1, std::memory_order_relaxed);
    return Handle(raw);
  }

  Handle(const Handle& o) noexcept : block_(o.block_) {
    if (block_) block_->strong.fetch_add(1, std::memory_order_relaxed);
  }
  Handle(Handle&& o) noexcept : block_(std::exchange(o.block_, nullptr)) {}
  Handle& operator=(Handle o) noexcept {
    std::swap(block_, o.block_);
    return *this;
  }
  ~Handle() { reset(); }

  // Gives up this reference now (no-op when empty).
  void reset() noexcept {
    if (HandleBlock* b = std::exchange(block_, nullptr)) detail::release_block(b);
  }
  // Hands this reference out as one word; the handle becomes empty.
  [[nodiscard]] HandleBlock* into_raw() && noexcept { return std::exchange(block_, nullptr); }
  HandleBlock* raw() const noexcept { return block_; }

  explicit operator bool() const noexcept { return block_ != nullptr; }
  T* get() const noexcept { return block_ ? &reinterpret_cast<Node*>(block_)->value : nullptr; }
  T& operator*() const noexcept { return *get(); }
  T* operator->() const noexcept { return get(); }
  std::uint64_t strong_count() const noexcept {
    return block_ ? block_->strong.load(std::memory_order_acquire) : 0;
  }

 private:
  explicit Handle(HandleBlock* b) noexcept : block_(b) {}

  static void destroy_node(HandleBlock* b) noexcept { reinterpret_cast<Node*>(b)->value.~T(); }
  static void deallocate_node(HandleBlock* b) noexcept {
    ::operator delete(static_cast<void*>(b), std::align_val_t{alignof(Node)});
  }

  HandleBlock* block_ = nullptr;
};

}  // namespace ombrix
