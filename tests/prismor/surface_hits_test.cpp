#include "prismor/surface_hits.hpp"

#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "prismor/ray.hpp"
#include "prismor/trace.hpp"
#include "system_builder.hpp"
#include "../analysis/start_design.hpp"

namespace app_lib::prismor {
namespace {

template <class T>
bool same_bits(const HitArray<T>& a, const HitArray<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

bool same_bits(const SurfaceHits& a, const SurfaceHits& b) {
    return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z) && same_bits(a.l, b.l) &&
           same_bits(a.m, b.m) && same_bits(a.n, b.n) && same_bits(a.alive, b.alive);
}

bool same_bits(const TraceResult& a, const TraceResult& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_bits(a[i], b[i])) return false;
    }
    return true;
}

RayBundle pupil(std::uint64_t rings, double field_deg) {
    return create_pupil_rays_sampling("hexapolar", rings, 5.0, 0.5876, field_deg);
}

RayBundle first_rays(RayBundle b, std::size_t count) {
    b.resize(count);
    return b;
}

// A result kept between traces gives what a fresh result gives, whether
// the bundle grows past one shared allocation, shrinks back, or stays.
TEST(SurfaceHits, KeptResultEqualsFreshAcrossSizes) {
    const System sys = build_system_from_surfaces(testing::start_design()).system;
    const RayBundle many = create_pupil_rays_sampling("polar", 20000, 5.0, 0.5876, 14.0);
    ASSERT_GT(sys.size() * SurfaceHits::bytes_in_store(many.size()), std::size_t{1} << 20);  // one allocation per array
    const std::vector<RayBundle> bundles = {
        pupil(6, 14.0), first_rays(pupil(6, 14.0), 1), first_rays(pupil(6, 0.0), 3), pupil(12, 10.0),
        many,           pupil(6, 14.0),                pupil(12, 10.0),
    };
    TraceResult kept;
    for (std::size_t k = 0; k < bundles.size(); ++k) {
        trace_system(sys, bundles[k], kept);
        ASSERT_EQ(kept.size(), sys.size());
        EXPECT_EQ(kept.back().size(), bundles[k].size()) << k;
        EXPECT_TRUE(same_bits(kept, trace_system(sys, bundles[k]))) << k;
    }
}

// Copies and records moved out of a result are values of their own: a
// later trace into the result, or the result's end, leaves them as they
// were.
TEST(SurfaceHits, CopiesAndMovedRecordsOutliveTheResult) {
    const System sys = build_system_from_surfaces(testing::start_design()).system;
    const RayBundle first = pupil(6, 14.0);
    const RayBundle second = pupil(6, 0.0);
    const TraceResult reference = trace_system(sys, first);

    TraceResult kept = trace_system(sys, first);
    const TraceResult copy = kept;
    HitArray<double> xs = kept[4].x;
    trace_system(sys, second, kept);  // into the memory the result holds
    EXPECT_TRUE(same_bits(copy, reference));
    EXPECT_TRUE(same_bits(xs, reference[4].x));
    EXPECT_TRUE(same_bits(kept, trace_system(sys, second)));

    // Each moved out of its own result, which then ends.
    TraceResult one = trace_system(sys, first);
    TraceResult other = trace_system(sys, first);
    SurfaceHits moved = std::move(one[2]);
    HitArray<double> ys = std::move(other[3].y);
    trace_system(sys, second, one);
    trace_system(sys, second, other);
    other = TraceResult();
    const std::vector<double> churn(8192, -1.0);  // takes the memory just freed, if it can
    EXPECT_TRUE(same_bits(moved, reference[2]));
    EXPECT_TRUE(same_bits(ys, reference[3].y));
    one = TraceResult();
    EXPECT_TRUE(same_bits(moved, reference[2]));

    // A record copied over or moved within the result.
    TraceResult again = trace_system(sys, first);
    again[1] = again[5];
    again[0] = std::move(again[6]);
    EXPECT_TRUE(same_bits(again[1], reference[5]));
    EXPECT_TRUE(same_bits(again[0], reference[6]));
    EXPECT_TRUE(same_bits(again[5], reference[5]));
}

// One array set by hand (as a chief ray's one-ray trace is) changes that
// array only, and a trace into the result sizes it again.
TEST(SurfaceHits, ArraySetByHandStandsAlone) {
    const System sys = build_system_from_surfaces(testing::start_design()).system;
    const RayBundle b = pupil(6, 14.0);
    TraceResult r = trace_system(sys, b);
    const TraceResult reference = r;
    r[3].x = {1.0, 2.0};
    r[3].alive = {1};
    EXPECT_EQ(r[3].x, (HitArray<double>{1.0, 2.0}));
    const std::vector<int> flags = {1};
    EXPECT_EQ(r[3].alive, HitArray<std::uint8_t>(flags.begin(), flags.end()));
    EXPECT_TRUE(same_bits(r[3].y, reference[3].y));
    EXPECT_TRUE(same_bits(r[2], reference[2]));
    EXPECT_TRUE(same_bits(r[4], reference[4]));
    trace_system(sys, b, r);
    EXPECT_TRUE(same_bits(r, reference));
}

// Results traced and given back on threads that then end: each thread's
// kept store goes with it (the leak checker of the sanitizer build would
// report it otherwise), and a result made on one thread and ended on
// another is sound.
TEST(SurfaceHits, StoresGoWithTheirThreads) {
    const System sys = build_system_from_surfaces(testing::start_design()).system;
    const RayBundle b = pupil(6, 14.0);
    const TraceResult reference = trace_system(sys, b);
    TraceResult handed;
    std::thread([&] {
        TraceResult own = trace_system(sys, b);
        EXPECT_TRUE(same_bits(own, reference));
        own = TraceResult();  // kept by this thread for its next result
        handed = trace_system(sys, b);
    }).join();
    EXPECT_TRUE(same_bits(handed, reference));
    handed = TraceResult();
    EXPECT_TRUE(same_bits(trace_system(sys, b), reference));
}

}  // namespace
}  // namespace app_lib::prismor
