#include "platform/small_blocks.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace platform::small_blocks {

namespace {

// Address space only: memory is committed page by page as pages are first handed out.
constexpr size_t kReserve = size_t{64} << 30;
// The smallest range worth reserving under an address-space limit.
constexpr size_t kMinReserve = size_t{64} << 20;
constexpr size_t kGranule = 16;
constexpr size_t kClasses = kMaxBlock / kGranule;
// The page header; blocks follow it.
constexpr size_t kHeader = 128;
// Free pages kept with their memory (64 MiB); beyond that their memory goes back to the system.
constexpr size_t kWarmLimit = (size_t{64} << 20) / kPageSize;

struct Block {
  Block* next;
};

struct Page {
  // Blocks released by other threads, not yet taken over by the owner. On a cache line of its
  // own: other threads write it.
  std::atomic<Block*> remote;
  // The owning thread's id (0: none, the page is waiting in the pool's abandoned list).
  alignas(64) std::atomic<uint64_t> owner;
  // Everything below is the owner's alone.
  Block* free;
  char* bump;
  char* end;  // the end of the last whole block
  uint32_t used;  // blocks out, less the remote ones taken over
  uint32_t size;
  uint16_t cls;
  uint16_t in_full;  // in the owner's list of full pages
  Page* prev;
  Page* next;  // in one of the owner's lists, or in a pool list
};
static_assert(sizeof(Page) <= kHeader);

std::atomic<char*> g_base{nullptr};
std::atomic<char*> g_end{nullptr};
std::atomic<uint64_t> g_next_thread_id{1};

// The free pages, the pages of ended threads with blocks still out, and the start of the
// never-used part of the range, under one lock taken once per page, not per block.
struct Pool {
  std::mutex lock;
  Page* warm = nullptr;
  size_t warm_count = 0;
  Page* cold = nullptr;
  size_t cold_count = 0;
  Page* abandoned = nullptr;
  size_t in_use = 0;
  char* cursor = nullptr;
  bool reserved = false;  // the reservation was tried (cursor stays null when it failed)
};
Pool& pool() {
  static Pool p;
  return p;
}

// A page list of one class of a thread (doubly linked).
struct List {
  Page* head;
  Page* tail;
  uint32_t count;
};

// A thread's pages, two lists per class: those that may have room, the head being the page
// allocated from, and those found full, which come back when one of their blocks does. Plain
// data, so that it needs no initialisation guard in thread-local storage.
struct Heap {
  List open[kClasses];
  List full[kClasses];
  // The size of the full list when it was last looked through for blocks released by other
  // threads: it is looked through again once it has doubled, so the work stays linear.
  uint32_t full_seen[kClasses];
  uint64_t id;  // 0 until the thread's first page
  bool retired;
};
thread_local Heap t_heap;

pthread_key_t g_exit_key;
pthread_once_t g_exit_key_once = PTHREAD_ONCE_INIT;

Page* page_of(const void* p) {
  return reinterpret_cast<Page*>(reinterpret_cast<uintptr_t>(p) & ~(uintptr_t{kPageSize} - 1));
}

// A child forked while another thread held the pool's lock would wait on it forever: the lock
// is taken around fork() and released on both sides.
void lock_for_fork() { pool().lock.lock(); }
void unlock_after_fork() { pool().lock.unlock(); }

// The address space to reserve: under a limit on the process's address space, an eighth of
// it at most, so that the rest of the process keeps room; none when that is too small.
size_t reserve_size() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kReserve;
  const size_t share = static_cast<size_t>(limit.rlim_cur / 8) & ~(kPageSize - 1);
  if (share < kMinReserve) return 0;
  return share < kReserve ? share : kReserve;
}

void reserve_locked(Pool& p) {
  p.reserved = true;
  pthread_atfork(lock_for_fork, unlock_after_fork, unlock_after_fork);
  const size_t size = reserve_size();
  if (size == 0) return;
  // One page of slack so that the range can start on a page boundary.
  void* at = mmap(nullptr, size + kPageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) return;
  const auto raw = reinterpret_cast<uintptr_t>(at);
  char* base = reinterpret_cast<char*>((raw + kPageSize - 1) & ~(uintptr_t{kPageSize} - 1));
  p.cursor = base;
  g_end.store(base + size, std::memory_order_release);
  g_base.store(base, std::memory_order_release);
}

// Moves the blocks other threads released into the owner's list.
void take_over_remote(Page* page) {
  Block* b = page->remote.exchange(nullptr, std::memory_order_acquire);
  while (b != nullptr) {
    Block* next = b->next;
    b->next = page->free;
    page->free = b;
    --page->used;
    b = next;
  }
}

void give_back(Page* page) {
  Pool& p = pool();
  {
    std::lock_guard<std::mutex> hold(p.lock);
    --p.in_use;
    if (p.warm_count < kWarmLimit) {
      page->next = p.warm;
      p.warm = page;
      ++p.warm_count;
      return;
    }
  }
  // The page's memory goes back; its address is kept for reuse (the link written below touches
  // its first memory page again, that one only).
  madvise(page, kPageSize, MADV_DONTNEED);
  std::lock_guard<std::mutex> hold(p.lock);
  page->next = p.cold;
  p.cold = page;
  ++p.cold_count;
}

List& list_of(Heap& h, const Page* page) { return page->in_full ? h.full[page->cls] : h.open[page->cls]; }

void unlink(List& l, Page* page) {
  (page->prev ? page->prev->next : l.head) = page->next;
  (page->next ? page->next->prev : l.tail) = page->prev;
  page->prev = page->next = nullptr;
  --l.count;
}

void push_front(List& l, Page* page) {
  page->prev = nullptr;
  page->next = l.head;
  (l.head ? l.head->prev : l.tail) = page;
  l.head = page;
  ++l.count;
}

void push_back(List& l, Page* page) {
  page->next = nullptr;
  page->prev = l.tail;
  (l.tail ? l.tail->next : l.head) = page;
  l.tail = page;
  ++l.count;
}

void move_to_full(Heap& h, Page* page) {
  unlink(h.open[page->cls], page);
  page->in_full = 1;
  push_back(h.full[page->cls], page);
}

void move_to_open(Heap& h, Page* page) {
  unlink(h.full[page->cls], page);
  page->in_full = 0;
  push_back(h.open[page->cls], page);
}

void format(Page* page, uint32_t cls, uint64_t owner) {
  const uint32_t size = static_cast<uint32_t>((cls + 1) * kGranule);
  char* start = reinterpret_cast<char*>(page) + kHeader;
  page->remote.store(nullptr, std::memory_order_relaxed);
  page->owner.store(owner, std::memory_order_relaxed);
  page->free = nullptr;
  page->bump = start;
  page->end = start + (kPageSize - kHeader) / size * size;
  page->used = 0;
  page->size = size;
  page->cls = static_cast<uint16_t>(cls);
  page->in_full = 0;
  page->prev = page->next = nullptr;
}

// A page of an ended thread, if any waits: the caller owns it from then on.
Page* adopt_abandoned(uint64_t owner) {
  Pool& p = pool();
  std::lock_guard<std::mutex> hold(p.lock);
  Page* page = p.abandoned;
  if (page == nullptr) return nullptr;
  p.abandoned = page->next;
  page->owner.store(owner, std::memory_order_relaxed);
  return page;
}

// An empty page from the pool or the unused range, or null.
Page* take_free_page() {
  Pool& p = pool();
  char* fresh = nullptr;
  {
    std::lock_guard<std::mutex> hold(p.lock);
    if (!p.reserved) reserve_locked(p);
    Page* page = nullptr;
    if (p.warm != nullptr) {
      page = p.warm;
      p.warm = page->next;
      --p.warm_count;
    } else if (p.cold != nullptr) {
      page = p.cold;
      p.cold = page->next;
      --p.cold_count;
    } else if (p.cursor != nullptr && p.cursor < g_end.load(std::memory_order_relaxed)) {
      fresh = p.cursor;
      p.cursor += kPageSize;
    }
    if (page == nullptr && fresh == nullptr) return nullptr;
    ++p.in_use;
    if (page != nullptr) return page;
  }
  if (mprotect(fresh, kPageSize, PROT_READ | PROT_WRITE) != 0) {
    // No memory for it: the address stays reserved, unused.
    std::lock_guard<std::mutex> hold(p.lock);
    --p.in_use;
    return nullptr;
  }
  return reinterpret_cast<Page*>(fresh);
}

void* take_block(Page* page) {
  if (Block* b = page->free) {
    page->free = b->next;
    ++page->used;
    return b;
  }
  if (page->bump < page->end) {
    char* b = page->bump;
    page->bump += page->size;
    ++page->used;
    return b;
  }
  return nullptr;
}

bool has_room(const Page* page) { return page->free != nullptr || page->bump < page->end; }

void retire_at_thread_exit(void*) { retire_thread(); }

void make_exit_key() { pthread_key_create(&g_exit_key, retire_at_thread_exit); }

bool start_heap(Heap& h) {
  // The key's value only has to be non-null for the exit hook to run.
  if (pthread_once(&g_exit_key_once, make_exit_key) != 0 || pthread_setspecific(g_exit_key, &h) != 0) return false;
  h.id = g_next_thread_id.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Takes in the blocks other threads released into the full pages of class c: pages with room
// go back to the open list, empty ones to the pool.
void look_through_full(Heap& h, uint32_t c) {
  Page* page = h.full[c].head;
  while (page != nullptr) {
    Page* next = page->next;
    take_over_remote(page);
    if (page->used == 0) {
      unlink(h.full[c], page);
      give_back(page);
    } else if (has_room(page)) {
      move_to_open(h, page);
    }
    page = next;
  }
  h.full_seen[c] = h.full[c].count;
}

// Takes the pages ended threads left: empty ones go to the pool, the others join this thread's
// lists. Returns a block of class c when one of them has room for it.
void* adopt(Heap& h, uint32_t c) {
  void* block = nullptr;
  while (Page* page = adopt_abandoned(h.id)) {
    take_over_remote(page);
    page->prev = page->next = nullptr;
    if (page->used == 0) {
      give_back(page);
      continue;
    }
    page->in_full = has_room(page) ? 0 : 1;
    push_back(list_of(h, page), page);
    if (block == nullptr && page->cls == c && !page->in_full) block = take_block(page);
  }
  return block;
}

void* allocate_slow(Heap& h, uint32_t c) {
  if (h.retired) return nullptr;
  if (h.id == 0 && !start_heap(h)) return nullptr;
  // The open pages in turn, once the blocks other threads released are taken in; those still
  // without room are full.
  while (Page* page = h.open[c].head) {
    take_over_remote(page);
    if (void* b = take_block(page)) return b;
    move_to_full(h, page);
  }
  if (h.full[c].count >= 2 * h.full_seen[c] + 8) {
    look_through_full(h, c);
    if (Page* page = h.open[c].head) return take_block(page);
  }
  if (void* b = adopt(h, c)) return b;
  Page* fresh = take_free_page();
  if (fresh == nullptr) return nullptr;
  format(fresh, c, h.id);
  push_front(h.open[c], fresh);
  return take_block(fresh);
}

}  // namespace

void* allocate(size_t n) {
  const uint32_t c = n == 0 ? 0 : static_cast<uint32_t>((n - 1) / kGranule);
  Heap& h = t_heap;
  if (Page* page = h.open[c].head) {
    if (void* b = take_block(page)) return b;
  }
  return allocate_slow(h, c);
}

bool owns(const void* p) {
  const char* q = static_cast<const char*>(p);
  // Before the reservation both ends are null and nothing is inside.
  return q >= g_base.load(std::memory_order_acquire) && q < g_end.load(std::memory_order_acquire);
}

void release(void* p) {
  Page* page = page_of(p);
  Block* b = static_cast<Block*>(p);
  Heap& h = t_heap;
  if (h.id != 0 && page->owner.load(std::memory_order_relaxed) == h.id) {
    b->next = page->free;
    page->free = b;
    // An empty page goes back to the pool, unless it is the one the thread allocates from; a
    // full page has room again.
    if (--page->used == 0 && page != h.open[page->cls].head) {
      unlink(list_of(h, page), page);
      give_back(page);
    } else if (page->in_full) {
      move_to_open(h, page);
    }
    return;
  }
  Block* head = page->remote.load(std::memory_order_relaxed);
  do {
    b->next = head;
  } while (!page->remote.compare_exchange_weak(head, b, std::memory_order_release, std::memory_order_relaxed));
}

void retire_thread() {
  Heap& h = t_heap;
  h.retired = true;
  if (h.id == 0) return;
  Pool& p = pool();
  for (uint32_t c = 0; c < kClasses; ++c) {
    for (List* l : {&h.open[c], &h.full[c]}) {
      while (Page* page = l->head) {
        unlink(*l, page);
        take_over_remote(page);
        if (page->used == 0) {
          give_back(page);
          continue;
        }
        // Blocks are still out: the page waits for another thread. Its owner is cleared first,
        // so from here on every release goes to its remote list.
        page->owner.store(0, std::memory_order_release);
        std::lock_guard<std::mutex> hold(p.lock);
        page->next = p.abandoned;
        p.abandoned = page;
      }
    }
  }
}

Stats stats() {
  Pool& p = pool();
  std::lock_guard<std::mutex> hold(p.lock);
  const size_t reserved = static_cast<size_t>(g_end.load(std::memory_order_relaxed) - g_base.load(std::memory_order_relaxed));
  return Stats{p.in_use, p.warm_count, p.cold_count, reserved};
}

}  // namespace platform::small_blocks
