/*
 * Checks the ChaCha block function against a published 20-round vector and a pinned 12-round
 * output for the same input. It then checks the seeded ChaCha12Rng: its first words, repeatability
 * for equal seeds and streams, and that every draw helper stays in its range, including degenerate
 * ranges.
 */
#include "optim/chacha.hpp"

#include <cmath>
#include <set>

#include <gtest/gtest.h>

namespace app_lib::optim {
namespace {

// Key 00 01 … 1f, block counter 1, nonce 00:00:00:09:00:00:00:4a:00:00:00:00.
ChaChaState rfc_input() {
    // The state holds four constant words, then eight key words in 4–11, the block counter in 12
    // and the nonce in 13–15.
    ChaChaState s{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t b = 4 * i;
        // The key bytes are packed little-endian, so word i holds bytes 4i…4i+3 with the lowest
        // byte in bits 0–7. For example, i = 1 gives 0x07060504.
        s[4 + i] = b | (b + 1) << 8 | (b + 2) << 16 | (b + 3) << 24;
    }
    s[12] = 1;
    s[13] = 0x09000000;
    s[14] = 0x4a000000;
    s[15] = 0;
    return s;
}

TEST(ChaCha, BlockFunctionMatchesPublishedAndPinnedVectors) {
    // The ChaCha20 block test vector of RFC 7539, section 2.3.2.
    const ChaChaState chacha20{0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                               0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                               0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
    EXPECT_EQ(chacha_block(rfc_input(), 20), chacha20);
    // The same input after 12 rounds, computed once with an independent
    // implementation and pinned.
    const ChaChaState chacha12{0x66138b7f, 0x9937c777, 0x7d77e7e3, 0xccd8e616, 0x39ce87c7, 0xc6904969,
                               0x0287e028, 0x0b19e99c, 0x1ae34bda, 0x0221fec3, 0x7c73ada9, 0xb0a32ff8,
                               0x33b6686e, 0x825cc671, 0x0a049972, 0xa0a81bde};
    // Only the round count differs from the call above, so the 12-round and 20-round paths share
    // one input.
    EXPECT_EQ(chacha_block(rfc_input(), 12), chacha12);
}

TEST(ChaCha, SeededGeneratorIsPinnedAndRepeatable) {
    ChaCha12Rng rng = ChaCha12Rng::from_seed(42);
    const std::uint32_t expected[] = {0x222724a2, 0x86cc7763, 0x3fad517d, 0x8af00a13};
    for (std::uint32_t e : expected) EXPECT_EQ(rng.next_u32(), e);
    // next_u64 joins two words, the first as the low half.
    EXPECT_EQ(rng.next_u64(), 0xa2ef6071de5134d1ull);

    ChaCha12Rng a = ChaCha12Rng::from_seed(7), b = ChaCha12Rng::from_seed(7), c = ChaCha12Rng::from_seed(8);
    bool differs = false;
    for (int i = 0; i < 40; ++i) {  // crosses a block boundary
        const std::uint64_t va = a.next_u64();
        EXPECT_EQ(va, b.next_u64());
        differs |= va != c.next_u64();
    }
    EXPECT_TRUE(differs);
    // The second argument selects another stream under the same seed, so its first draw must
    // differ.
    ChaCha12Rng s1 = ChaCha12Rng::from_seed(7, 1);
    EXPECT_NE(s1.next_u64(), ChaCha12Rng::from_seed(7).next_u64());
}

TEST(ChaCha, DrawsStayInTheirRanges) {
    ChaCha12Rng rng = ChaCha12Rng::from_seed(1);
    std::set<std::uint64_t> seen;
    double lo_seen = 1.0, hi_seen = 0.0;
    for (int i = 0; i < 20000; ++i) {
        // With 20000 draws, `index_below(7)` must produce all seven values. The unit draws must
        // come within 0.001 of both ends of [0, 1).
        const std::uint64_t k = rng.index_below(7);
        ASSERT_LT(k, 7u);
        seen.insert(k);
        const double u = rng.unit_real53();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        lo_seen = std::min(lo_seen, u);
        hi_seen = std::max(hi_seen, u);
        const double v = rng.uniform_closed(-2.5, 3.0);
        ASSERT_GE(v, -2.5);
        ASSERT_LE(v, 3.0);
    }
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_LT(lo_seen, 0.001);
    EXPECT_GT(hi_seen, 0.999);
    // Degenerate ranges return without failing: equal bounds give the bound itself, and both
    // `index_below(1)` and `index_below(0)` give 0.
    EXPECT_EQ(rng.uniform_closed(4.0, 4.0), 4.0);
    EXPECT_EQ(rng.index_below(1), 0u);
    EXPECT_EQ(rng.index_below(0), 0u);
    EXPECT_TRUE(ChaCha12Rng::from_entropy().has_value());
}

}  // namespace
}  // namespace app_lib::optim
