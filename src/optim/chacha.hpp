// The ChaCha stream cipher as a random-number generator: the block function
// (any even number of rounds, 20 for the cipher, 12 for the generator) and a
// ChaCha12 generator with the draws the optimizers need.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace app_lib::optim {

using ChaChaState = std::array<std::uint32_t, 16>;

// One keystream block: the input words after `rounds` rounds (alternating
// column and diagonal quarter-rounds), added word-wise to the input.
ChaChaState chacha_block(const ChaChaState& input, int rounds);

// ChaCha with 12 rounds over a 256-bit key. The 16-word input holds the four
// constant words, the key, a 64-bit block counter and a 64-bit stream id;
// each block yields sixteen 32-bit words, taken in order.
class ChaCha12Rng {
public:
    using Key = std::array<std::uint8_t, 32>;

    explicit ChaCha12Rng(const Key& key, std::uint64_t stream = 0);

    // The key filled from a 64-bit seed by a PCG32 sequence (4 bytes per
    // step), so that equal seeds give equal generators.
    static ChaCha12Rng from_seed(std::uint64_t seed, std::uint64_t stream = 0);
    static Key key_from_seed(std::uint64_t seed);
    // Keyed with 32 bytes of operating-system entropy; nullopt when the
    // system cannot supply them.
    static std::optional<ChaCha12Rng> from_entropy();

    std::uint32_t next_u32();
    std::uint64_t next_u64();  // two words, the first as the low half

    // A real uniform in the closed interval [lo, hi] (lo <= hi); lo when the
    // bounds are equal.
    double uniform_closed(double lo, double hi);
    // An index uniform in [0, n), without modulo bias; 0 when n is 0.
    std::uint64_t index_below(std::uint64_t n);
    // A real uniform in [0, 1) from the top 53 bits of one 64-bit draw.
    double unit_real53();

private:
    void refill();

    ChaChaState input_{};
    ChaChaState block_{};
    std::size_t next_word_ = 16;
};

}  // namespace app_lib::optim
