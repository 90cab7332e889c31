#include "runtime/heap.h"

#include <cstdlib>
#include <cstring>

#include "runtime/error.h"
#include "runtime/platform/os.h"
#include "runtime/runtime.h"

namespace kov::heap {

namespace {
// The magic word tells our blocks from stray pointers without walking the list; a block of
// its own pages has the other one.
constexpr uint64_t live_magic = 0x4B4F5648454150ULL;  // "KOVHEAP"
constexpr uint64_t paged_magic = 0x4B4F5650414745ULL;  // "KOVPAGE"

struct Block {
    Block* prev;
    Block* next;
    uint64_t size;
    uint64_t magic;
};
static_assert(sizeof(Block) == header_size);

Block* head = nullptr;
Block* tail = nullptr;
uint64_t live_bytes = 0;
std::size_t live_count = 0;

Block* header_of(void* p) {
    return reinterpret_cast<Block*>(static_cast<char*>(p) - sizeof(Block));
}

bool on_list(Block* b) {
    if (b->magic != live_magic && b->magic != paged_magic) return false;
    return b->prev ? b->prev->next == b : head == b;
}

// A block of a large page or more (work buffers of sort, big tables) takes pages of its own,
// whole large pages that the system may back with large pages: from malloc it came as small
// pages faulted in one by one as it was first written, which took a quarter of a big sort's
// time. A block's pages: its size and its header's, rounded up to whole large pages.
// (Smaller blocks do not ask the system its large page size: start-up makes many, and reading
// it there cost resident memory.)
bool paged_size(std::size_t size) { return size >= (std::size_t(2) << 20) && size >= os::large_page_size(); }
std::size_t pages_of(std::size_t size) { return os::large_pages_for(size + sizeof(Block)); }
Block* alloc_paged(std::size_t size) {
    void* p = os::alloc_pages(pages_of(size));
    if (!p) return nullptr;
    os::prefer_large_pages(p, pages_of(size));
    return static_cast<Block*>(p);
}
void release(Block* b) {
    bool paged = b->magic == paged_magic;
    b->magic = 0;
    paged ? void(os::free_pages(b, pages_of(b->size))) : std::free(b);
}

void link_tail(Block* b) {
    b->prev = tail;
    b->next = nullptr;
    if (tail) tail->next = b; else head = b;
    tail = b;
}

void unlink(Block* b) {
    if (b->prev) b->prev->next = b->next; else head = b->next;
    if (b->next) b->next->prev = b->prev; else tail = b->prev;
}

[[noreturn]] void exhausted(void* site) {
    runtime::quit(94, runtime::code_address(site));
}
}  // namespace

namespace {
void* track(Block* b, std::size_t size, void* site, bool paged = false) {
    if (!b) exhausted(site);
    b->size = size;
    b->magic = paged ? paged_magic : live_magic;
    link_tail(b);
    live_bytes += size + sizeof(Block);
    ++live_count;
    return b + 1;
}
}  // namespace

void* allocate(std::size_t size) {
    if (size > SIZE_MAX / 2) exhausted(__builtin_return_address(0));
    if (paged_size(size)) return track(alloc_paged(size), size, __builtin_return_address(0), true);
    return track(static_cast<Block*>(std::malloc(size + sizeof(Block))), size, __builtin_return_address(0));
}

// calloc, not malloc and memset: a large block comes as fresh zero pages, which stay
// untouched (and not resident) until used; the node-frame index and the call-frame stack are
// mostly never used.
void* allocate_zeroed(std::size_t size) {
    if (size > SIZE_MAX / 2) exhausted(__builtin_return_address(0));
    // Fresh pages are zero already.
    if (paged_size(size)) return track(alloc_paged(size), size, __builtin_return_address(0), true);
    return track(static_cast<Block*>(std::calloc(1, size + sizeof(Block))), size, __builtin_return_address(0));
}

void* try_allocate_zeroed(std::size_t size) {
    if (size > SIZE_MAX / 2 || paged_size(size)) return nullptr;
    auto b = static_cast<Block*>(std::calloc(1, size + sizeof(Block)));
    return b ? track(b, size, nullptr) : nullptr;
}

void* try_allocate(std::size_t size) {
    if (size > SIZE_MAX / 2) return nullptr;
    if (paged_size(size)) {
        Block* b = alloc_paged(size);
        return b ? track(b, size, nullptr, true) : nullptr;
    }
    auto b = static_cast<Block*>(std::malloc(size + sizeof(Block)));
    return b ? track(b, size, nullptr) : nullptr;
}

void* take(std::size_t size) {
    void* p = try_allocate(size);
    if (!p) error::no_memory();
    return p;
}

namespace {
// resize's work: null when the system refuses the memory, the block then as it was.
void* resize_or_null(void* block, std::size_t size) {
    if (!block) return try_allocate(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    Block* old = header_of(block);
    if (!on_list(old)) return nullptr;
    if (size > SIZE_MAX / 2) return nullptr;
    Block* prev = old->prev;
    Block* next = old->next;
    uint64_t old_size = old->size;
    bool paged = old->magic == paged_magic;
    Block* b;
    if (paged && paged_size(size)) {
        // Its pages given the new size (moved by the system, not copied).
        b = static_cast<Block*>(os::resize_pages(old, pages_of(old_size), pages_of(size)));
        if (b) os::prefer_large_pages(b, pages_of(size));
    } else if (paged || paged_size(size)) {
        // Across the line between the two kinds: a new block, the contents copied.
        b = paged_size(size) ? alloc_paged(size) : static_cast<Block*>(std::malloc(size + sizeof(Block)));
        if (b) {
            std::memcpy(b + 1, old + 1, old_size < size ? old_size : size);
            b->magic = paged_size(size) ? paged_magic : live_magic;
            release(old);
        }
    } else {
        b = static_cast<Block*>(std::realloc(old, size + sizeof(Block)));
    }
    if (!b) return nullptr;
    b->size = size;
    b->prev = prev;
    b->next = next;
    // Re-link the neighbours to the new address so the block keeps its place.
    if (prev) prev->next = b; else head = b;
    if (next) next->prev = b; else tail = b;
    live_bytes = live_bytes - old_size + size;
    return b + 1;
}
}  // namespace

void* resize(void* block, std::size_t size) {
    if (block && !on_list(header_of(block))) return nullptr;
    void* p = resize_or_null(block, size);
    if (!p && size != 0) exhausted(__builtin_return_address(0));
    return p;
}

void* grow(void* block, std::size_t size) {
    void* p = resize_or_null(block, size);
    if (!p && size != 0) error::no_memory();
    return p;
}

void free(void* block) {
    if (!block) return;
    Block* b = header_of(block);
    if (!on_list(b)) return;
    unlink(b);
    live_bytes -= b->size + sizeof(Block);
    --live_count;
    release(b);
}

void free_all() {
    Block* b = head;
    while (b) {
        Block* next = b->next;
        release(b);
        b = next;
    }
    head = tail = nullptr;
    live_bytes = 0;
    live_count = 0;
}

uint64_t figure() { return live_bytes; }
std::size_t block_count() { return live_count; }

void for_each(void (*fn)(void*, std::size_t, void*), void* data) {
    for (Block* b = head; b; b = b->next) fn(b + 1, b->size, data);
}

}  // namespace kov::heap
