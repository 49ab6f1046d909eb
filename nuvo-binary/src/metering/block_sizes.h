// The requested size of every live block that metered code obtained from the heap, keyed
// by the block's address, so that releases that carry no size (free, unsized delete,
// realloc) give back exactly what the allocation counted, and a block metered code never
// allocated is recognised as foreign: its address is simply not there.
//
// The blocks themselves stay exactly what the real allocator handed out (no header, no
// other layout), so unmetered code and the host may free them as usual.
//
// Concurrency: the table is split into 256 shards by the 64 KiB region of the address,
// each with its own lock held for a few probes; threads meet on a lock only when their
// blocks lie in regions of the same shard, and allocators give threads regions of their
// own. The shards' storage is mapped pages, never the shared heap, so keeping
// the record disturbs neither the heap the host sees nor the sizes it hands out. Internal
// to the runtime.
#ifndef NUVO_METERING_BLOCK_SIZES_H
#define NUVO_METERING_BLOCK_SIZES_H

#include <cstddef>
#include <cstdint>

namespace nuvo::metering::block_sizes {

// Records that `p` (not null) is a metered block of `size` requested bytes. A record left
// for the same address (a metered block that unmetered code freed) is replaced. False
// only when the table could not grow (no memory for the record).
bool record(const void* p, std::uint64_t size) noexcept;

// Removes the record of `p` and stores its size in `*size`; false (and `*size` untouched)
// when `p` is not a recorded block. Must be called before the block goes back to the
// allocator, which may hand the address to another thread at once.
bool take(const void* p, std::uint64_t* size) noexcept;

// Number of recorded blocks (for tests; not synchronised with concurrent changes).
std::size_t count() noexcept;

}  // namespace nuvo::metering::block_sizes

#endif  // NUVO_METERING_BLOCK_SIZES_H
