// Small programs compiled through the metering pass, called by the metering tests.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// A fixed amount of work; its fuel and signature depend only on `rounds`.
std::uint64_t mp_work(int rounds);
// Charges some blocks, then throws std::runtime_error.
void mp_throw(int rounds);
// Its only block calls mp_external_sink() and returns: carries no charge, still commits.
void mp_no_charge(void);
// Unmetered hook the above calls (defined in the test program).
void mp_external_sink(void);

// Heap operations of metered code, each one a C or C++ heap call.
void* mp_malloc(std::size_t n);
void* mp_calloc(std::size_t count, std::size_t n);
void* mp_realloc(void* p, std::size_t n);
void mp_free(void* p);
int* mp_new_array(std::size_t n);
void mp_delete_array(int* p);  // unsized delete[]
void* mp_new_aligned(std::size_t n);  // 64-byte aligned operator new
void mp_delete_aligned(void* p);
void* mp_posix_memalign(std::size_t align, std::size_t n);
char* mp_strdup(const char* s);
// Every allocation family metered code uses, as allocate/release pairs: X(name).
#define MP_HEAP_FAMILIES(X)                                                        \
  X(malloc_free) X(calloc_free) X(realloc_from_null_free) X(reallocarray_free)     \
  X(aligned_alloc_free) X(memalign_free) X(posix_memalign_free) X(strdup_free)     \
  X(strndup_free) X(new_delete) X(new_sized_delete) X(new_nothrow_delete_nothrow)  \
  X(new_aligned_delete_aligned) X(new_aligned_sized_aligned_delete)               \
  X(new_aligned_nothrow_delete_aligned_nothrow) X(new_array_delete_array)          \
  X(new_array_sized_delete_array) X(new_array_nothrow_delete_array_nothrow)        \
  X(new_array_aligned_delete_array_aligned)                                        \
  X(new_array_aligned_sized_aligned_delete_array)                                  \
  X(new_array_aligned_nothrow_delete_array_aligned_nothrow)
enum mp_heap_family {
#define MP_FAMILY_ENUM(name) mp_##name,
  MP_HEAP_FAMILIES(MP_FAMILY_ENUM)
#undef MP_FAMILY_ENUM
  mp_heap_family_count
};
// A block of `n` bytes (n >= 1) from the family's allocation, and its release.
void* mp_family_allocate(int family, std::size_t n);
void mp_family_release(int family, void* p, std::size_t n);
// Releases of blocks no metered code allocated: free, unsized and sized delete.
void mp_delete_unsized(void* p);
void mp_delete_sized(void* p, std::size_t n);
// A mixed workload: containers and C blocks of varied sizes, all released again.
std::uint64_t mp_mixed_heap_work(int n);

// Fills and destroys std::vector, std::string, std::map and std::unordered_map.
std::uint64_t mp_containers(int n);
}
