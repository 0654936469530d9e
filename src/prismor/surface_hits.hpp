// What a trace records at one surface: the hit points, arriving directions
// and alive flags of every ray, one array per quantity. The arrays of a
// small trace share one allocation (a fresh result of a few hundred rays
// would otherwise spend more time allocating than tracing); a large trace
// gives each array memory of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <new>
#include <span>
#include <utility>

namespace app_lib::prismor {

struct SurfaceHits;

// Memory the hit arrays of several surfaces share, 64-byte aligned and left
// uninitialised (the tracer writes every entry it sizes, so clearing it
// first would only double its memory traffic). Counted: given back with the
// last record holding it. Each thread keeps the last store it gave back for
// its next one, so like results traced over and over (a merit function, an
// analysis) take their memory from the system once.
class HitStore {
public:
    static constexpr std::size_t kAlign = 64;
    static constexpr std::size_t kKeptBytes = std::size_t{1} << 20;  // largest store kept for reuse

    HitStore() noexcept = default;
    HitStore(const HitStore& other) noexcept;
    HitStore(HitStore&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    HitStore& operator=(HitStore other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~HitStore();

    std::byte* data() const noexcept;
    explicit operator bool() const noexcept { return block_ != nullptr; }

    struct Block;  // the count of holders and the memory after it

private:
    friend struct SurfaceHits;

    // A store of `bytes` held by `holders` records, which each take one
    // handle to it through adopt().
    HitStore(std::size_t bytes, std::size_t holders);
    // One more handle, counted among the holders the store was made for.
    HitStore adopt() const noexcept {
        HitStore handle;
        handle.block_ = block_;
        return handle;
    }
    // Gives up this handle without counting it down: the one left after
    // the holders have each adopted theirs.
    void forget() noexcept { block_ = nullptr; }

    Block* block_ = nullptr;
};

// One array of a surface's hits, used as a std::vector of fixed size.
// It either owns its memory or lies in the HitStore of the SurfaceHits it
// belongs to; a copy always owns its memory, and so does an array moved
// out of a SurfaceHits (which keeps it valid after that record is gone).
// Entries the tracer sizes are left uninitialised until it writes them.
template <class T>
class HitArray {
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    HitArray() noexcept = default;
    HitArray(std::initializer_list<T> values) { assign(values.begin(), values.size()); }
    template <std::forward_iterator It>
    HitArray(It first, It last) {
        own(static_cast<std::size_t>(std::distance(first, last)));
        std::copy(first, last, data_);
    }
    HitArray(const HitArray& other) { assign(other.data_, other.size_); }
    HitArray(HitArray&& other) {
        if (other.owned_) take(other);
        else assign(other.data_, other.size_);
    }
    HitArray& operator=(const HitArray& other) {
        if (this != &other) HitArray(other).swap_owned(*this);
        return *this;
    }
    HitArray& operator=(HitArray&& other) {
        if (this != &other) HitArray(std::move(other)).swap_owned(*this);
        return *this;
    }
    HitArray& operator=(std::initializer_list<T> values) {
        HitArray(values).swap_owned(*this);
        return *this;
    }
    ~HitArray() { release(); }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    T& front() noexcept { return data_[0]; }
    const T& front() const noexcept { return data_[0]; }
    T& back() noexcept { return data_[size_ - 1]; }
    const T& back() const noexcept { return data_[size_ - 1]; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }
    const T* cbegin() const noexcept { return data_; }
    const T* cend() const noexcept { return data_ + size_; }

    // Entries the array can hold without new memory.
    std::size_t room() const noexcept { return room_; }

    // `count` entries, at least `room` of memory behind them: the memory in
    // place when it is large enough, else new memory of its own. The
    // entries are left as they were or uninitialised. Returns whether new
    // memory was taken.
    bool size_for_overwrite(std::size_t count, std::size_t room) {
        room = std::max(room, count);
        const bool fresh = room_ < room;
        if (fresh) own(room);
        size_ = count;
        return fresh;
    }

    friend bool operator==(const HitArray& a, const HitArray& b) {
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    friend struct SurfaceHits;

    // Memory of its own for `room` entries, uninitialised, in place of
    // what it had (given back first, so a large array can take its place);
    // size = room.
    void own(std::size_t room) {
        release();
        if (room == 0) return;
        data_ = static_cast<T*>(::operator new(room * sizeof(T), std::align_val_t{HitStore::kAlign}));
        size_ = room_ = room;
        owned_ = true;
    }
    void assign(const T* from, std::size_t count) {
        own(count);
        std::copy_n(from, count, data_);
    }
    // Lies in memory kept alive by the record's HitStore.
    void lie_in(T* at, std::size_t count, std::size_t room) noexcept {
        release();
        data_ = at;
        size_ = count;
        room_ = room;
    }
    void take(HitArray& other) noexcept {
        if (&other == this) return;
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        room_ = std::exchange(other.room_, 0);
        owned_ = std::exchange(other.owned_, false);
    }
    // Swaps the whole state with a temporary, which gives back what this
    // array had (a view it drops untouched).
    void swap_owned(HitArray& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(room_, other.room_);
        std::swap(owned_, other.owned_);
    }
    void release() noexcept {
        if (owned_) ::operator delete(data_, std::align_val_t{HitStore::kAlign});
        data_ = nullptr;
        size_ = room_ = 0;
        owned_ = false;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t room_ = 0;
    bool owned_ = false;
};

// What one surface saw: local-frame hit point and arriving direction.
// Entries whose alive flag is 0 carry no meaning.
struct SurfaceHits {
    HitArray<double> x, y, z;
    HitArray<double> l, m, n;
    HitArray<std::uint8_t> alive;

    std::size_t size() const { return x.size(); }

    SurfaceHits() = default;
    SurfaceHits(const SurfaceHits& other);  // the copied arrays own their memory
    SurfaceHits(SurfaceHits&& other) noexcept;
    SurfaceHits& operator=(const SurfaceHits& other);
    SurfaceHits& operator=(SurfaceHits&& other) noexcept;

    // For the tracer. Every array at least `room` entries of memory.
    bool has_room(std::size_t room) const;
    // Every array `count` entries in the memory it has (room for them).
    void resize_within(std::size_t count);
    // Bytes the arrays take in a HitStore with room for `room` entries each.
    static std::size_t bytes_in_store(std::size_t room);
    // Every array of every record `count` entries with room for `room`,
    // all lying in one new store, any memory of their own given back.
    static void lie_in_one_store(std::span<SurfaceHits> records, std::size_t count, std::size_t room);
    // Gives back the store once every array owns its memory.
    void drop_unused_store();

private:
    HitStore store_;  // the memory the arrays not owning theirs lie in
};

}  // namespace app_lib::prismor
