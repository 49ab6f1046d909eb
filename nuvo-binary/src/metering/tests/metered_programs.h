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
// Fills and destroys std::vector, std::string, std::map and std::unordered_map.
std::uint64_t mp_containers(int n);
}
