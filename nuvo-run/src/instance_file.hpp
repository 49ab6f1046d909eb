// The generated instance as the trusted side hands it to the plug-in's process: a memfd
// written once by the trusted helper and then sealed (no write, no resize, no unsealing),
// so neither the plug-in nor anyone else can change the copy the trusted side scores with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "nuvo_challenges/vector_search/chacha.hpp"

namespace nuvo_run {

struct InstanceHeader {
  char magic[8];
  std::uint32_t version;
  std::uint32_t num_queries;
  std::uint32_t vector_dims;
  std::uint32_t database_size;
  std::uint8_t seed[32];
  std::uint64_t database_offset;  // floats, vector_dims * database_size
  std::uint64_t query_offset;     // floats, vector_dims * num_queries
  std::uint64_t total_bytes;
};

// A memfd that allows sealing. Throws std::runtime_error when the kernel refuses one.
int create_instance_fd();

// A read-only view of a sealed instance. A file that is not sealed against writes, resizes
// and unsealing, or whose header does not match its size, is refused (`error()`).
class InstanceView {
 public:
  InstanceView() = default;
  explicit InstanceView(int fd);
  InstanceView(const InstanceView&) = delete;
  InstanceView& operator=(const InstanceView&) = delete;
  InstanceView(InstanceView&& o) noexcept;
  InstanceView& operator=(InstanceView&& o) noexcept;
  ~InstanceView();

  const std::string& error() const { return error_; }
  const InstanceHeader& header() const { return *reinterpret_cast<const InstanceHeader*>(base_); }
  std::span<const float> database() const;
  std::span<const float> queries() const;

 private:
  void* base_ = nullptr;
  std::size_t size_ = 0;
  std::string error_;
};

// Writes an instance into a fresh instance file: open() sizes and maps it, the caller fills
// database() and queries() (straight from the device), seal() unmaps and seals it.
class InstanceWriter {
 public:
  // Empty on success, else why not.
  std::string open(int fd, const nuvo_challenges::vector_search::Seed& seed, std::uint32_t num_queries,
                   std::uint32_t vector_dims, std::uint32_t database_size);
  std::span<float> database();
  std::span<float> queries();
  std::string seal();
  ~InstanceWriter();

 private:
  int fd_ = -1;
  char* base_ = nullptr;
  std::size_t size_ = 0;
};

// Writes the instance into `fd` and seals it. Empty on success, else why not.
std::string write_instance(int fd, const nuvo_challenges::vector_search::Seed& seed,
                           std::uint32_t num_queries, std::uint32_t vector_dims,
                           std::uint32_t database_size, std::span<const float> database,
                           std::span<const float> queries);

}  // namespace nuvo_run
