/*
 * Lays out a search instance (header, database vectors, query vectors) in an anonymous memory file
 * and maps it again for reading. The writer sizes and maps the file, hands out spans to fill in
 * place, then unmaps and seals it. The view accepts only a file with all of those seals, and
 * checks the header against the real size before its spans may be used. Both sides report failure
 * as text, empty on success, and neither closes the descriptor.
 */
#include "instance_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace nuvo_run {

namespace {
// Eight characters without a terminating NUL, so it is copied and compared by size, never as a
// string.
constexpr char kMagic[8] = {'N', 'U', 'V', 'O', 'I', 'N', 'S', 'T'};
// The view demands this exact number, so raise it whenever the header or the layout changes.
constexpr std::uint32_t kVersion = 1;
// Content and size are both frozen, and F_SEAL_SEAL fixes the set of seals itself.
constexpr unsigned kSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
// Rounds up to a multiple of 64: 64 stays 64 and 65 becomes 128.
std::uint64_t align64(std::uint64_t v) { return (v + 63) & ~std::uint64_t{63}; }
}  // namespace

int create_instance_fd() {
  // Without MFD_ALLOW_SEALING the later F_ADD_SEALS would be refused. MFD_CLOEXEC closes the
  // descriptor on exec, though a forked child still inherits it.
  const int fd = ::memfd_create("nuvo-instance", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
  return fd;
}

// The members are set only once the mapping exists, so after a failure the destructor has nothing
// to unmap. The spans from database and queries are usable only between a successful open and
// seal.
std::string InstanceWriter::open(int fd, const nuvo_challenges::vector_search::Seed& seed,
                                 std::uint32_t num_queries, std::uint32_t vector_dims,
                                 std::uint32_t database_size) {
  InstanceHeader h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVersion;
  h.num_queries = num_queries;
  h.vector_dims = vector_dims;
  h.database_size = database_size;
  std::memcpy(h.seed, seed.data(), sizeof h.seed);
  // Widened before multiplying: 1024 dimensions times 5,000,000 vectors is 5,120,000,000 elements,
  // more than 32 bits hold.
  const std::uint64_t db = std::uint64_t{vector_dims} * database_size * sizeof(float);
  const std::uint64_t qs = std::uint64_t{vector_dims} * num_queries * sizeof(float);
  h.database_offset = align64(sizeof h);
  // With the database at offset 128 and 100 bytes long, the queries start at 256, the next
  // multiple of 64 after 228.
  h.query_offset = align64(h.database_offset + db);
  h.total_bytes = h.query_offset + qs;
  if (::ftruncate(fd, static_cast<off_t>(h.total_bytes)) != 0)
    return std::string("the instance file cannot be sized: ") + std::strerror(errno);
  // Populated at once: a gigabyte of first-touch faults costs more than the copy itself.
  void* p = ::mmap(nullptr, h.total_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (p == MAP_FAILED) return std::string("the instance file cannot be mapped: ") + std::strerror(errno);
  fd_ = fd;
  base_ = static_cast<char*>(p);
  size_ = h.total_bytes;
  std::memcpy(base_, &h, sizeof h);
  return {};
}

std::span<float> InstanceWriter::database() {
  const auto* h = reinterpret_cast<const InstanceHeader*>(base_);
  return {reinterpret_cast<float*>(base_ + h->database_offset), std::size_t{h->vector_dims} * h->database_size};
}
std::span<float> InstanceWriter::queries() {
  const auto* h = reinterpret_cast<const InstanceHeader*>(base_);
  return {reinterpret_cast<float*>(base_ + h->query_offset), std::size_t{h->vector_dims} * h->num_queries};
}

std::string InstanceWriter::seal() {
  // The writable mapping must be gone before the write seal can be added.
  if (base_) ::munmap(base_, size_);
  // Clearing the pointer keeps the destructor from unmapping twice. Spans handed out earlier now
  // dangle.
  base_ = nullptr;
  if (::fcntl(fd_, F_ADD_SEALS, kSeals) != 0)
    return std::string("the instance file cannot be sealed: ") + std::strerror(errno);
  return {};
}

InstanceWriter::~InstanceWriter() {
  if (base_) ::munmap(base_, size_);
}

std::string write_instance(int fd, const nuvo_challenges::vector_search::Seed& seed,
                           std::uint32_t num_queries, std::uint32_t vector_dims,
                           std::uint32_t database_size, std::span<const float> database,
                           std::span<const float> queries) {
  InstanceWriter w;
  if (std::string why = w.open(fd, seed, num_queries, vector_dims, database_size); !why.empty()) return why;
  // Checked before copying, since a longer input would run past its region. Returning here leaves
  // the file unsealed, so InstanceView would refuse it.
  if (database.size() != w.database().size() || queries.size() != w.queries().size())
    return "the instance's vectors do not match its sizes";
  std::memcpy(w.database().data(), database.data(), database.size_bytes());
  std::memcpy(w.queries().data(), queries.data(), queries.size_bytes());
  return w.seal();
}

InstanceView::InstanceView(int fd) {
  // The seals are checked before anything else: once they hold, the file can neither shrink under
  // the mapping nor change after its header has been checked.
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (static_cast<unsigned>(seals) & kSeals) != kSeals) {
    error_ = "the instance file is not sealed";
    return;
  }
  struct stat st{};
  // The header is read through the mapping below, so the file must hold at least a whole one.
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < sizeof(InstanceHeader)) {
    error_ = "the instance file is too short";
    return;
  }
  size_ = static_cast<std::size_t>(st.st_size);
  void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (p == MAP_FAILED) {
    error_ = std::string("the instance file cannot be mapped: ") + std::strerror(errno);
    size_ = 0;
    return;
  }
  // From here the destructor owns the mapping, even if the header is then found wrong and error_
  // is set.
  base_ = p;
  const InstanceHeader& h = header();
  const std::uint64_t db = std::uint64_t{h.vector_dims} * h.database_size * sizeof(float);
  const std::uint64_t qs = std::uint64_t{h.vector_dims} * h.num_queries * sizeof(float);
  // The database must start past the header and end before the queries, and the queries must end
  // exactly at the end of the file; a gap from alignment is allowed between the two.
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.version != kVersion || h.total_bytes != size_ ||
      h.database_offset < sizeof h || h.database_offset + db > h.query_offset || h.query_offset + qs != size_)
    error_ = "the instance file's header does not match it";
}

InstanceView::InstanceView(InstanceView&& o) noexcept
    : base_(std::exchange(o.base_, nullptr)), size_(std::exchange(o.size_, 0)), error_(std::move(o.error_)) {}
InstanceView& InstanceView::operator=(InstanceView&& o) noexcept {
  if (this != &o) {
    // This view's old mapping is released before the other's is taken over; the self-assignment
    // test keeps that from unmapping the very memory being moved.
    if (base_) ::munmap(base_, size_);
    base_ = std::exchange(o.base_, nullptr);
    size_ = std::exchange(o.size_, 0);
    error_ = std::move(o.error_);
  }
  return *this;
}
InstanceView::~InstanceView() {
  if (base_) ::munmap(base_, size_);
}

// Call only when no error was recorded, since the offsets come straight from the header. The span
// borrows the mapping and must not outlive the view that holds it.
std::span<const float> InstanceView::database() const {
  const InstanceHeader& h = header();
  return {reinterpret_cast<const float*>(static_cast<const char*>(base_) + h.database_offset),
          std::size_t{h.vector_dims} * h.database_size};
}
std::span<const float> InstanceView::queries() const {
  const InstanceHeader& h = header();
  return {reinterpret_cast<const float*>(static_cast<const char*>(base_) + h.query_offset),
          std::size_t{h.vector_dims} * h.num_queries};
}

}  // namespace nuvo_run
