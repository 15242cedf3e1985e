// Small heap blocks in 64 KiB pages of one size class each, with one set of pages per thread.
//
// A request builds and drops trees of many small nodes (JSON values, strings, member vectors)
// in bursts. The C library's allocator keeps only a few freed blocks of each size at hand; the
// rest of a dropped tree is coalesced back into free space and split up again by the next
// request, block by block. Here a thread allocates from a page of the block's size class: from
// the blocks freed in that page, else the page's untouched tail, so consecutive nodes of a tree
// sit together in memory, and a freed block is reused as it is.
//
// Any thread may release any block: a thread's own blocks go straight back to their page's
// list, other threads' blocks to a second list of the page that its owner takes over when it
// next looks for room. A page whose blocks are all back returns to a shared pool; up to a bound
// the pool keeps the pages' memory, past it the memory goes back to the system. The pages of a
// thread that ends go to the pool, or, while some of their blocks are out, to the next thread
// that needs a page. When the address range cannot be reserved or is full, allocate() returns
// null and the caller falls back to malloc().
#pragma once

#include <cstddef>

namespace platform::small_blocks {

// The largest request served; larger ones go to malloc().
inline constexpr size_t kMaxBlock = 1024;
// The size of a page, and the alignment of its start.
inline constexpr size_t kPageSize = 64 * 1024;

// A block of at least n bytes (n at most kMaxBlock; 0 counts as 1), aligned to 16 bytes, or
// null when no page can be had.
void* allocate(size_t n);

// True when p points into the reserved range, that is when it came from allocate().
bool owns(const void* p);

// Gives back a block that allocate() returned; from any thread.
void release(void* p);

// The calling thread gives up its pages (as when it ends); its later requests get null.
void retire_thread();

// Page counts, for tests: held by threads (or waiting for a thread while blocks are out), and
// free in the pool with their memory kept or given back; and the bytes of address space
// reserved (0 before the first page, or when none could be). Under a limit on the process's
// address space at most an eighth of it is reserved.
struct Stats {
  size_t in_use = 0;
  size_t warm = 0;
  size_t cold = 0;
  size_t reserved = 0;
};
Stats stats();

}  // namespace platform::small_blocks
