// Test-side control of a recording stand-in library (fake_library.cpp).
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace libs_test {

class Fake {
 public:
  // Opens the stand-in at `path` (the same file the layer finds by its base name).
  explicit Fake(const char* path) {
    handle_ = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (!handle_) {
      error_ = dlerror();
      return;
    }
    set_hook_ = reinterpret_cast<int (*)(const char*, void*)>(dlsym(handle_, "ombrix_fake_set_hook"));
    set_status_ = reinterpret_cast<void (*)(int)>(dlsym(handle_, "ombrix_fake_set_status"));
    reset_ = reinterpret_cast<void (*)()>(dlsym(handle_, "ombrix_fake_reset"));
    log_size_ = reinterpret_cast<std::size_t (*)()>(dlsym(handle_, "ombrix_fake_log_size"));
    log_at_ = reinterpret_cast<const char* (*)(std::size_t)>(dlsym(handle_, "ombrix_fake_log_at"));
  }
  bool ok() const { return handle_ && set_hook_ && reset_; }
  const std::string& error() const { return error_; }

  // A name the library doesn't know fails the assertion, but that returns only from hook(), so the
  // calling test carries on.
  template <class F>
  void hook(const char* name, F* fn) {
    ASSERT_EQ(set_hook_(name, reinterpret_cast<void*>(fn)), 1) << name;
  }
  void status(int s) { set_status_(s); }
  void reset() { reset_(); }
  std::vector<std::string> log() const {
    std::vector<std::string> out;
    // The size is read once, before the loop, and each name is copied into a string.
    for (std::size_t i = 0, n = log_size_(); i < n; ++i) out.emplace_back(log_at_(i));
    return out;
  }

 private:
  void* handle_ = nullptr;
  std::string error_;
  int (*set_hook_)(const char*, void*) = nullptr;
  void (*set_status_)(int) = nullptr;
  void (*reset_)() = nullptr;
  std::size_t (*log_size_)() = nullptr;
  const char* (*log_at_)(std::size_t) = nullptr;
};

}  // namespace libs_test
