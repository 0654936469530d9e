/*
 * Produces the ChaCha keystream and draws random numbers from it. The generator keeps the 16-word
 * input, the last block and a read position, and each draw takes the next word. After sixteen
 * words refill computes a new block and advances the 64-bit counter. Keys come from a seed through
 * PCG32 or from getrandom.
 */
#include "optim/chacha.hpp"

#include <sys/random.h>

#include <bit>
#include <cmath>

namespace app_lib::optim {

namespace {

// "expand 32-byte k" as four little-endian words.
constexpr std::uint32_t kSigma[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};

inline void quarter_round(ChaChaState& s, int a, int b, int c, int d) {
    s[a] += s[b]; s[d] ^= s[a]; s[d] = std::rotl(s[d], 16);
    s[c] += s[d]; s[b] ^= s[c]; s[b] = std::rotl(s[b], 12);
    s[a] += s[b]; s[d] ^= s[a]; s[d] = std::rotl(s[d], 8);
    s[c] += s[d]; s[b] ^= s[c]; s[b] = std::rotl(s[b], 7);
}

}  // namespace

ChaChaState chacha_block(const ChaChaState& input, int rounds) {
    ChaChaState s = input;
    // Each pass does a column round and a diagonal round, so 12 rounds are six passes; an odd
    // count leaves its last round undone.
    for (int r = 0; r + 1 < rounds; r += 2) {
        quarter_round(s, 0, 4, 8, 12);
        quarter_round(s, 1, 5, 9, 13);
        quarter_round(s, 2, 6, 10, 14);
        quarter_round(s, 3, 7, 11, 15);
        quarter_round(s, 0, 5, 10, 15);
        quarter_round(s, 1, 6, 11, 12);
        quarter_round(s, 2, 7, 8, 13);
        quarter_round(s, 3, 4, 9, 14);
    }
    for (std::size_t i = 0; i < 16; ++i) s[i] += input[i];
    return s;
}

ChaCha12Rng::ChaCha12Rng(const Key& key, std::uint64_t stream) {
    for (int i = 0; i < 4; ++i) input_[i] = kSigma[i];
    for (int i = 0; i < 8; ++i) {
        // Key bytes are read four at a time as little-endian words into positions 4 to 11.
        input_[4 + i] = std::uint32_t(key[4 * i]) | std::uint32_t(key[4 * i + 1]) << 8 |
                        std::uint32_t(key[4 * i + 2]) << 16 | std::uint32_t(key[4 * i + 3]) << 24;
    }
    input_[12] = 0;
    input_[13] = 0;
    input_[14] = static_cast<std::uint32_t>(stream);
    input_[15] = static_cast<std::uint32_t>(stream >> 32);
}

ChaCha12Rng::Key ChaCha12Rng::key_from_seed(std::uint64_t seed) {
    // PCG32 (XSH RR output) stepped once per 4 key bytes.
    constexpr std::uint64_t kMul = 6364136223846793005ull;
    constexpr std::uint64_t kInc = 11634580027462260723ull;
    Key key{};
    std::uint64_t state = seed;
    for (int i = 0; i < 8; ++i) {
        // The state is advanced before each output, so the seed itself never yields a word; eight
        // steps fill the 32 bytes.
        state = state * kMul + kInc;
        const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
        const auto rot = static_cast<int>(state >> 59);
        const std::uint32_t word = std::rotr(xorshifted, rot);
        for (int b = 0; b < 4; ++b) key[4 * i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    return key;
}

ChaCha12Rng ChaCha12Rng::from_seed(std::uint64_t seed, std::uint64_t stream) {
    return ChaCha12Rng(key_from_seed(seed), stream);
}

std::optional<ChaCha12Rng> ChaCha12Rng::from_entropy() {
    Key key{};
    std::size_t filled = 0;
    while (filled < key.size()) {
        // getrandom may fill fewer bytes than asked, so the loop resumes where it stopped; an
        // error or a zero return gives up.
        const ssize_t got = getrandom(key.data() + filled, key.size() - filled, 0);
        if (got <= 0) return std::nullopt;
        filled += static_cast<std::size_t>(got);
    }
    return ChaCha12Rng(key);
}

void ChaCha12Rng::refill() {
    block_ = chacha_block(input_, 12);
    // Carries into word 13 when word 12 wraps, which makes the counter 64 bits wide.
    if (++input_[12] == 0) ++input_[13];
    next_word_ = 0;
}

std::uint32_t ChaCha12Rng::next_u32() {
    // next_word_ starts at 16, so the first draw computes block 0 before reading from it.
    if (next_word_ >= 16) refill();
    return block_[next_word_++];
}

std::uint64_t ChaCha12Rng::next_u64() {
    const std::uint64_t lo = next_u32();
    const std::uint64_t hi = next_u32();
    return lo | hi << 32;
}

double ChaCha12Rng::uniform_closed(double lo, double hi) {
    // Also catches a NaN bound, since every comparison with NaN is false.
    if (!(lo < hi)) return lo;
    // 53 random bits scaled onto [0, 1] with both ends reachable.
    const double u = static_cast<double>(next_u64() >> 11) * (1.0 / 9007199254740991.0);
    double v = lo + u * (hi - lo);
    // When hi − lo overflows to infinity, the weighted form avoids multiplying by it; the final
    // clamp removes any rounding past either end.
    if (!std::isfinite(hi - lo)) v = lo * (1.0 - u) + hi * u;
    return v < lo ? lo : (v > hi ? hi : v);
}

std::uint64_t ChaCha12Rng::index_below(std::uint64_t n) {
    if (n == 0) return 0;
    // Lemire's multiply-and-reject: the high word of x·n, rejecting the low
    // words that would over-represent some results.
    const std::uint64_t threshold = (0 - n) % n;
    for (;;) {
        const unsigned __int128 m = static_cast<unsigned __int128>(next_u64()) * n;
        if (static_cast<std::uint64_t>(m) >= threshold) return static_cast<std::uint64_t>(m >> 64);
    }
}

double ChaCha12Rng::unit_real53() {
    return static_cast<double>(next_u64() >> 11) * (1.0 / 9007199254740992.0);
}

}  // namespace app_lib::optim
