#include "prismor/surface_hits.hpp"

namespace app_lib::prismor {

// The count of records holding a store and its size, ahead of its memory.
struct alignas(HitStore::kAlign) HitStore::Block {
    std::atomic<std::size_t> holders{1};
    std::size_t bytes = 0;
};

namespace {

// The store this thread gave back last. Plain data, so that a store given
// back while the thread ends (after the closer below has run) finds it
// closed and is freed at once.
struct SpareSlot {
    HitStore::Block* block = nullptr;
    bool closed = false;
};
thread_local SpareSlot spare;

void free_block(HitStore::Block* block) {
    block->~Block();
    ::operator delete(block, std::align_val_t{HitStore::kAlign});
}

// Frees the thread's spare store when the thread ends.
struct SpareCloser {
    ~SpareCloser() {
        if (spare.block) free_block(spare.block);
        spare = SpareSlot{nullptr, true};
    }
};
thread_local SpareCloser closer;

// The spare store when it fits (and is not much larger), else a new one.
HitStore::Block* take_block(std::size_t bytes, std::size_t holders) {
    HitStore::Block* block = nullptr;
    if (spare.block && spare.block->bytes >= bytes && spare.block->bytes / 4 <= bytes) {
        block = std::exchange(spare.block, nullptr);
    } else {
        block = new (::operator new(sizeof(HitStore::Block) + bytes, std::align_val_t{HitStore::kAlign}))
            HitStore::Block;
        block->bytes = bytes;
    }
    block->holders.store(holders, std::memory_order_relaxed);
    return block;
}

void give_back(HitStore::Block* block) {
    if (spare.closed || block->bytes > HitStore::kKeptBytes) {
        free_block(block);
        return;
    }
    (void)&closer;  // the closer runs at this thread's end
    if (spare.block) free_block(spare.block);
    spare.block = block;
}

}  // namespace

HitStore::HitStore(std::size_t bytes, std::size_t holders) : block_(holders ? take_block(bytes, holders) : nullptr) {}

HitStore::HitStore(const HitStore& other) noexcept : block_(other.block_) {
    if (block_) block_->holders.fetch_add(1, std::memory_order_relaxed);
}

HitStore::~HitStore() {
    if (!block_) return;
    // A count of one is the last holder's alone: nobody else can change it.
    if (block_->holders.load(std::memory_order_acquire) == 1 ||
        block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        give_back(block_);
    }
}

std::byte* HitStore::data() const noexcept {
    return block_ ? reinterpret_cast<std::byte*>(block_) + sizeof(Block) : nullptr;
}

SurfaceHits::SurfaceHits(const SurfaceHits& other)
    : x(other.x), y(other.y), z(other.z), l(other.l), m(other.m), n(other.n), alive(other.alive) {}

SurfaceHits::SurfaceHits(SurfaceHits&& other) noexcept { *this = std::move(other); }

SurfaceHits& SurfaceHits::operator=(const SurfaceHits& other) {
    if (this != &other) *this = SurfaceHits(other);
    return *this;
}

SurfaceHits& SurfaceHits::operator=(SurfaceHits&& other) noexcept {
    if (this == &other) return *this;
    x.take(other.x);
    y.take(other.y);
    z.take(other.z);
    l.take(other.l);
    m.take(other.m);
    n.take(other.n);
    alive.take(other.alive);
    store_ = std::move(other.store_);
    return *this;
}

bool SurfaceHits::has_room(std::size_t room) const {
    return x.room() >= room && y.room() >= room && z.room() >= room && l.room() >= room && m.room() >= room &&
           n.room() >= room && alive.room() >= room;
}

void SurfaceHits::resize_within(std::size_t count) {
    for (HitArray<double>* row : {&x, &y, &z, &l, &m, &n}) row->size_ = count;
    alive.size_ = count;
}

namespace {

constexpr std::size_t aligned_bytes(std::size_t bytes) {
    return (bytes + HitStore::kAlign - 1) / HitStore::kAlign * HitStore::kAlign;
}

}  // namespace

std::size_t SurfaceHits::bytes_in_store(std::size_t room) {
    return 6 * aligned_bytes(room * sizeof(double)) + aligned_bytes(room);
}

void SurfaceHits::lie_in_one_store(std::span<SurfaceHits> records, std::size_t count, std::size_t room) {
    const std::size_t row = aligned_bytes(room * sizeof(double));
    HitStore store(records.size() * bytes_in_store(room), records.size());
    std::byte* at = store.data();
    for (SurfaceHits& h : records) {
        for (HitArray<double>* r : {&h.x, &h.y, &h.z, &h.l, &h.m, &h.n}) {
            r->lie_in(reinterpret_cast<double*>(at), count, row / sizeof(double));
            at += row;
        }
        h.alive.lie_in(reinterpret_cast<std::uint8_t*>(at), count, aligned_bytes(room));
        at += aligned_bytes(room);
        h.store_ = store.adopt();
    }
    store.forget();
}

void SurfaceHits::drop_unused_store() {
    const auto apart = [](const auto& row) { return row.owned_ || row.data_ == nullptr; };
    if (apart(x) && apart(y) && apart(z) && apart(l) && apart(m) && apart(n) && apart(alive)) store_ = HitStore();
}

}  // namespace app_lib::prismor
