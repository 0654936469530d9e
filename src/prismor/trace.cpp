// Sequential real-ray trace over a struct-of-arrays bundle.
//
// Rays are worked in blocks of kBlock whose state stays in the first-level
// cache. Spheres, planes and conics without polynomial terms are met in
// closed form (the ray's quadratic with the quadric, see meet_quadric), and
// a surface of those met without decenter or tilt is crossed in two vector
// loops around the record (see cross). The other shapes are met by Newton
// iteration on the ray parameter, started from the root of their base conic
// where they have one.
//
// The only coupling between rays is the Newton pass count of a surface met
// by iteration: passes repeat until one pass finds every live ray of the
// whole bundle converged. Rays that are not alive keep their Newton start
// (no pass changes them), so a block's passes cover only the lanes that
// hold its live rays. A lens met in closed form throughout has no coupling:
// each block goes through every surface at once, crossing each surface
// without decenter or tilt in two vector loops (see cross_in_one) that
// write the hits straight into the result.
//
// Otherwise, small bundles go surface by surface: one sweep over the blocks
// lands every ray on surface i (acceptance, normals, the record of the hits,
// the redirect and the transfer) and at once enters surface i + 1 and
// iterates each block to its own convergence; the blocks are then brought to
// the bundle's common pass count (the largest of theirs, raised further
// should a block fail to stay converged), which gives every ray exactly the
// passes of a whole-bundle iteration. Large bundles take each block through
// every surface at once, with the pass counts found on a sample of blocks,
// and check afterwards that every block made exactly the whole-bundle count
// (see trace_into). The serial and parallel paths run the same block code,
// so their results are identical.
#include "prismor/trace.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <limits>
#include <new>

#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "prismor/surfaces.hpp"

namespace app_lib::prismor {

// ------------------------------------------------------------ PackedSurfaces

PackedSurfaces PackedSurfaces::from_props(const std::vector<SurfaceProps>& records) {
    PackedSurfaces p;
    p.count = records.size();
    for (auto* v : {&p.b1, &p.b2, &p.b3, &p.c1, &p.c2, &p.c3}) v->reserve(p.count);
    p.has_glass.reserve(p.count);
    for (const SurfaceProps& r : records) {
        const SellmeierCoeffs g = r.medium.value_or(SellmeierCoeffs{0, 0, 0, 1, 1, 1});
        p.b1.push_back(g.b1);
        p.b2.push_back(g.b2);
        p.b3.push_back(g.b3);
        p.c1.push_back(g.c1);
        p.c2.push_back(g.c2);
        p.c3.push_back(g.c3);
        p.has_glass.push_back(r.medium ? 1 : 0);
    }
    return p;
}

namespace {

// The three-term Sellmeier index, unguarded.
inline double sellmeier(double b1, double b2, double b3, double c1, double c2, double c3, double wl) {
    const double l2 = wl * wl;
    return std::sqrt(1.0 + b1 * l2 / (l2 - c1) + b2 * l2 / (l2 - c2) + b3 * l2 / (l2 - c3));
}

}  // namespace

void PackedSurfaces::refractive_index_batch(std::size_t i, std::span<const double> wavelengths,
                                            std::span<double> out) const {
    if (i >= count || !has_glass[i]) {
        std::fill(out.begin(), out.end(), 1.0);
        return;
    }
    const std::size_t len = std::min(wavelengths.size(), out.size());
    const double g1 = b1[i], g2 = b2[i], g3 = b3[i], h1 = c1[i], h2 = c2[i], h3 = c3[i];
    const double* __restrict wl = wavelengths.data();
    double* __restrict o = out.data();
    for (std::size_t j = 0; j < len; ++j) o[j] = sellmeier(g1, g2, g3, h1, h2, h3, wl[j]);
}

// ------------------------------------------------------------ the trace

// The hot loops below are written for wide vectors: ask for the full width
// the processor offers (a tuning choice only; every operation stays the
// same IEEE operation, so the results do not depend on it).
#pragma GCC target("prefer-vector-width=512")

namespace {

constexpr std::size_t kBlock = 256;        // rays per block (its state stays in L1)
constexpr std::size_t kLanes = 8;          // block loops run over whole groups of 8 rays
constexpr int kMaxNewtonPasses = 20;
constexpr double kSagStep = 1e-4;          // central-difference step, mm
constexpr double kNewtonTolerance = 1e-10; // |t_new - t|
constexpr double kHitTolerance = 1e-4;     // |z + t n - sag| at acceptance, mm
constexpr double kClipMargin = 0.001;      // added to the semi-diameter, mm

// From this many rays the hits outgrow the caches and are written past them.
constexpr std::size_t kStreamedHits = std::size_t{1} << 16;

constexpr std::size_t round_up(std::size_t v, std::size_t to) { return (v + to - 1) / to * to; }

// ---- shapes the block loops evaluate inline

// A curved sphere, evaluated by StandardSurface's own point formulas.
struct SphereShape {
    double radius, c, sign;
    double sag(double x, double y) const { return curved_sphere_sag(c, x, y); }
};

// A flat surface: sag 0, normal (0, 0, 1).
struct PlaneShape {
    double sag(double, double) const { return 0.0; }
};

// The quadric of revolution c (x^2 + y^2 + (1 + k) z^2) - 2 z = 0: the conic
// of curvature c and conic constant k (k = 0 the sphere), k1 = 1 + k.
struct Quadric {
    double c = 0.0, k1 = 1.0;
};

// How a surface is met. The closed-form kinds (plane, sphere, conic) solve
// the ray's quadratic with the surface; the Newton kinds iterate on the ray
// parameter. The Newton plane and sphere serve the reference trace only.
enum class ShapeKind : std::uint8_t { plane, sphere, conic, general, newton_plane, newton_sphere };

constexpr bool closed_form(ShapeKind k) {
    return k == ShapeKind::plane || k == ShapeKind::sphere || k == ShapeKind::conic;
}

// Where a Newton shape's formulas describe a real surface: the base conic's
// radicand 1 - (1 + k) c^2 r^2 (or each section's) is not negative. Beyond
// it the floored root continues the sag past the surface's edge, and a ray
// found there has not met the surface.
enum class Domain : std::uint8_t { everywhere, conic, sections };

// One surface's fixed data for the block steps.
struct SurfaceStep {
    const Surface* shape;
    const SurfaceProps* props;
    ShapeKind kind;
    SphereShape sphere;
    Quadric quadric;     // sphere and conic kinds; the seed of a seeded Newton shape
    bool seeded;         // Newton starts from the base conic's root
    Domain domain;
    Quadric section_x, section_y;  // Domain::sections
    bool is_last;
    bool moves;         // decenter or tilt present
    bool clips;         // aperture-tested
    double clip_r2;     // (semi_diameter + margin)^2
    double cos_a, sin_a, cos_b, sin_b;
    const SellmeierCoeffs* medium_before;  // null: air
    const SellmeierCoeffs* medium_after;
};

SurfaceStep make_step(const System& system, std::size_t i, bool newton_only) {
    const SurfaceProps& p = system.props[i];
    SurfaceStep s{};
    s.shape = system.shapes[i].get();
    s.props = &p;
    s.kind = ShapeKind::general;
    s.domain = Domain::everywhere;
    s.seeded = false;
    if (const auto* sphere = dynamic_cast<const StandardSurface*>(s.shape)) {
        const double c = curvature_of(sphere->radius);
        if (is_flat(c)) {
            s.kind = newton_only ? ShapeKind::newton_plane : ShapeKind::plane;
        } else {
            s.kind = newton_only ? ShapeKind::newton_sphere : ShapeKind::sphere;
            s.sphere = {sphere->radius, c, sphere->radius >= 0.0 ? 1.0 : -1.0};
            s.quadric = {c, 1.0};
        }
    } else if (const auto* conic = dynamic_cast<const ConicSurface*>(s.shape)) {
        const double c = curvature_of(conic->radius);
        const bool no_terms = std::all_of(conic->coeffs.begin(), conic->coeffs.end(), [](double a) { return a == 0.0; });
        if (newton_only) {
            if (is_flat(c) && conic->coeffs.empty()) s.kind = ShapeKind::newton_plane;
        } else if (no_terms) {
            s.kind = is_flat(c) ? ShapeKind::plane : ShapeKind::conic;
            s.quadric = {c, 1.0 + conic->k};
        } else if (!is_flat(c)) {
            s.seeded = true;
            s.quadric = {c, 1.0 + conic->k};
            s.domain = Domain::conic;
        }
    } else if (const auto* odd = dynamic_cast<const OddAsphereSurface*>(s.shape)) {
        const double c = curvature_of(odd->radius);
        if (!newton_only && !is_flat(c)) {
            s.seeded = true;
            s.quadric = {c, 1.0 + odd->k};
            s.domain = Domain::conic;
        }
    } else if (const auto* cyl = dynamic_cast<const CylindricalSurface*>(s.shape)) {
        if (!newton_only) {
            const double cx = curvature_of(cyl->radius_x), cy = curvature_of(cyl->radius_y);
            s.section_x = {is_flat(cx) ? 0.0 : cx, 1.0 + cyl->k_x};
            s.section_y = {is_flat(cy) ? 0.0 : cy, 1.0 + cyl->k_y};
            s.domain = Domain::sections;
        }
    }
    s.is_last = i + 1 == system.props.size();
    s.moves = p.decenter_x != 0.0 || p.decenter_y != 0.0 || p.tilt_x != 0.0 || p.tilt_y != 0.0;
    s.clips = !s.is_last && p.semi_diameter > 0.0 && !p.is_stop;
    const double r = p.semi_diameter + kClipMargin;
    s.clip_r2 = r * r;
    // Read only where the tilt is non-zero.
    s.cos_a = p.tilt_x != 0.0 ? std::cos(p.tilt_x) : 1.0;
    s.sin_a = p.tilt_x != 0.0 ? std::sin(p.tilt_x) : 0.0;
    s.cos_b = p.tilt_y != 0.0 ? std::cos(p.tilt_y) : 1.0;
    s.sin_b = p.tilt_y != 0.0 ? std::sin(p.tilt_y) : 0.0;
    s.medium_before = i > 0 && system.props[i - 1].medium ? &*system.props[i - 1].medium : nullptr;
    s.medium_after = p.medium ? &*p.medium : nullptr;
    return s;
}

// ---- storage

// A double array on 64-byte boundaries, grown on demand, never shrunk.
class AlignedArray {
public:
    AlignedArray() = default;
    AlignedArray(const AlignedArray&) = delete;
    AlignedArray& operator=(const AlignedArray&) = delete;
    ~AlignedArray() { release(); }

    void ensure(std::size_t count) {
        if (count <= capacity_) return;
        release();
        data_ = static_cast<double*>(::operator new(count * sizeof(double), std::align_val_t{64}));
        capacity_ = count;
    }
    double* data() { return data_; }
    std::size_t capacity() const { return capacity_; }

private:
    void release() {
        if (data_) ::operator delete(data_, std::align_val_t{64});
        data_ = nullptr;
        capacity_ = 0;
    }
    double* data_ = nullptr;
    std::size_t capacity_ = 0;
};

// The Newton passes one block made on one surface: the first pass that
// found its live rays converged (0: it has none), the passes made, and the
// set of passes (bit p) that found them converged.
struct PassRecord {
    std::uint8_t first = 0;
    std::uint8_t made = 0;
    std::uint32_t converged = 0;
};

// What a trace keeps besides its result, per calling thread and reused from
// trace to trace: the surface steps, the per-block bookkeeping and, for the
// surface-by-surface sweeps, the whole bundle's state padded to whole blocks.
struct Workspace {
    std::vector<SurfaceStep> steps;
    std::vector<int> passes;               // Newton passes made on the current surface
    std::vector<std::uint8_t> converged;   // the last of them found every live ray converged
    std::vector<std::uint32_t> live_begin, live_end;  // whole-lane range holding the live rays
    std::vector<std::uint8_t> one_wavelength;          // the block's rays share one wavelength
    std::vector<PassRecord> records;       // per block and surface, blocks traced through
    std::vector<int> guess;                // per surface: the passes a sample of blocks needed
    AlignedArray x, y, z, l, m, n, t;
    std::vector<std::uint8_t> alive;
    bool in_use = false;

    void prepare(std::size_t blocks) {
        passes.assign(blocks, 0);
        converged.assign(blocks, 0);
        live_begin.assign(blocks, 0);
        live_end.assign(blocks, 0);
        one_wavelength.assign(blocks, 0);
    }

    // The whole bundle's state, for the surface-by-surface sweeps.
    void hold_state(std::size_t padded) {
        for (AlignedArray* a : {&x, &y, &z, &l, &m, &n, &t}) a->ensure(padded);
        if (alive.size() < padded) alive.resize(padded);
    }
};

// Borrows the calling thread's workspace; a nested trace on the same thread
// (a pool thread picking up another trace while it waits) gets its own.
class WorkspaceLease {
public:
    WorkspaceLease() {
        thread_local Workspace pooled;
        if (!pooled.in_use) {
            ws_ = &pooled;
        } else {
            own_ = std::make_unique<Workspace>();
            ws_ = own_.get();
        }
        ws_->in_use = true;
    }
    ~WorkspaceLease() { ws_->in_use = false; }
    WorkspaceLease(const WorkspaceLease&) = delete;
    WorkspaceLease& operator=(const WorkspaceLease&) = delete;
    Workspace& operator*() { return *ws_; }

private:
    Workspace* ws_ = nullptr;
    std::unique_ptr<Workspace> own_;
};

// Per-thread scratch for one block. A block step runs to its end without
// waiting, so one scratch per thread serves every trace on it.
struct Scratch {
    alignas(64) double X[kBlock], Y[kBlock], Xp[kBlock], Xm[kBlock], Yp[kBlock], Ym[kBlock];
    alignas(64) double s0[kBlock], sxp[kBlock], sxm[kBlock], syp[kBlock], sym[kBlock];
    alignas(64) double Nx[kBlock], Ny[kBlock], Nz[kBlock];
    alignas(64) double n_before[kBlock], n_after[kBlock], mu[kBlock];
    // The block's alive flags widened to the width of a double, so that the
    // loops mixing flags and doubles vectorize.
    alignas(64) std::int64_t live[kBlock];
    // The state of a block traced through every surface at once.
    alignas(64) double x[kBlock], y[kBlock], z[kBlock], l[kBlock], m[kBlock], n[kBlock], t[kBlock];
    alignas(64) std::uint8_t alive[kBlock];
    // The two states of a block crossing surfaces in cross_in_one (each
    // crossing reads one and writes the other): rows x, y, z, l, m, n of
    // kBlock each, at fixed offsets from one base, so that the loops
    // address them all from one register; and the alive flags of its hits,
    // before they are copied out as bytes. The alive flags are as wide as a
    // double, so that the loops mixing flags and doubles vectorize.
    alignas(64) double ray[2][6 * kBlock];
    alignas(64) std::int64_t ray_on[2][kBlock];
    alignas(64) std::int64_t hit_on[kBlock];
    // The hit points of a crossing whose record is streamed past the
    // caches, for its later loops to read: rows x, y, z.
    alignas(64) double hit_point[3 * kBlock];
    // A crossing's ray parameters to its hits, and whether each ray met it.
    alignas(64) double cross_t[kBlock];
    alignas(64) std::int64_t cross_met[kBlock];
};

Scratch& thread_scratch() {
    thread_local std::unique_ptr<Scratch> s;
    if (!s) s.reset(new Scratch);  // default-initialised: no zero fill
    return *s;
}

// One block of the working state: rays [begin, begin + size), its loops run
// over `padded` entries (whole lanes; the padding rays are dead).
struct Block {
    double *x, *y, *z, *l, *m, *n, *t;
    std::uint8_t* alive;
    const double* wl;
    std::size_t index, begin, size, padded;
    std::size_t live_begin, live_end;  // whole-lane range holding every live ray
    bool stream;                       // write the hits past the caches
};

Block block_of(Workspace& ws, const RayBundle& bundle, std::size_t b, std::size_t rays) {
    Block k{};
    k.index = b;
    k.begin = b * kBlock;
    k.size = std::min(kBlock, rays - k.begin);
    k.padded = round_up(k.size, kLanes);
    k.x = ws.x.data() + k.begin;
    k.y = ws.y.data() + k.begin;
    k.z = ws.z.data() + k.begin;
    k.l = ws.l.data() + k.begin;
    k.m = ws.m.data() + k.begin;
    k.n = ws.n.data() + k.begin;
    k.t = ws.t.data() + k.begin;
    k.alive = ws.alive.data() + k.begin;
    k.wl = bundle.wavelength.data() + k.begin;
    k.live_begin = ws.live_begin[b];
    k.live_end = ws.live_end[b];
    k.stream = rays >= kStreamedHits;
    return k;
}

// A block whose state lives in the thread's scratch.
Block block_in_scratch(Workspace& ws, const RayBundle& bundle, std::size_t b, std::size_t rays, Scratch& w) {
    Block k{};
    k.index = b;
    k.begin = b * kBlock;
    k.size = std::min(kBlock, rays - k.begin);
    k.padded = round_up(k.size, kLanes);
    k.x = w.x;
    k.y = w.y;
    k.z = w.z;
    k.l = w.l;
    k.m = w.m;
    k.n = w.n;
    k.t = w.t;
    k.alive = w.alive;
    k.wl = bundle.wavelength.data() + k.begin;
    k.live_begin = ws.live_begin[b];
    k.live_end = ws.live_end[b];
    k.stream = rays >= kStreamedHits;
    return k;
}

// The block's alive flags, widened into the scratch.
void widen_live(const Block& k, Scratch& w) {
    const std::uint8_t* __restrict alive = k.alive;
    std::int64_t* __restrict live = w.live;
    const std::size_t count = k.padded;
    #pragma GCC ivdep
    for (std::size_t j = 0; j < count; ++j) live[j] = alive[j];
}

// The widened flags of [begin, end) back into the block's alive flags.
void narrow_live(const Scratch& w, const Block& k, std::size_t begin, std::size_t end) {
    const std::int64_t* __restrict live = w.live;
    std::uint8_t* __restrict alive = k.alive;
    #pragma GCC ivdep
    for (std::size_t j = begin; j < end; ++j) alive[j] = static_cast<std::uint8_t>(live[j]);
}

// The whole-lane range that holds every live ray (empty when none is),
// noted in the block and in the workspace.
void find_live_range(Workspace& ws, Block& k, const std::int64_t* live) {
    const std::size_t count = k.padded;
    std::size_t first = 0, last = count;
    while (first < count && !live[first]) ++first;
    while (last > first && !live[last - 1]) --last;
    if (first == last) first = last = 0;
    k.live_begin = first / kLanes * kLanes;
    k.live_end = round_up(last, kLanes);
    ws.live_begin[k.index] = static_cast<std::uint32_t>(k.live_begin);
    ws.live_end[k.index] = static_cast<std::uint32_t>(k.live_end);
}

// ---- Newton intersection

// One Newton pass on the ray parameter over the live range, with
// central-difference sag slopes (five sags per ray: centre, +x, -x, +y,
// -y). Returns true when every live ray converged.
template <class Shape>
bool newton_pass(const Shape& S, const Block& k, const std::int64_t* __restrict live) {
    const double* __restrict x = k.x;
    const double* __restrict y = k.y;
    const double* __restrict z = k.z;
    const double* __restrict l = k.l;
    const double* __restrict m = k.m;
    const double* __restrict n = k.n;
    double* __restrict t = k.t;
    const std::size_t lo = k.live_begin, hi = k.live_end;
    std::int64_t unconverged = 0;
    #pragma GCC ivdep
    for (std::size_t j = lo; j < hi; ++j) {
        const double X = x[j] + t[j] * l[j];
        const double Y = y[j] + t[j] * m[j];
        const double s0 = S.sag(X, Y);
        const double sx = (S.sag(X + kSagStep, Y) - S.sag(X - kSagStep, Y)) / (2.0 * kSagStep);
        const double sy = (S.sag(X, Y + kSagStep) - S.sag(X, Y - kSagStep)) / (2.0 * kSagStep);
        const double F = z[j] + t[j] * n[j] - s0;
        const double D0 = n[j] - (l[j] * sx + m[j] * sy);
        const double D = std::fabs(D0) < 1e-12 ? 1e-12 : D0;
        const double t_new = t[j] - F / D;
        // A step that is not a number counts as converged.
        const bool converged = !(std::fabs(t_new - t[j]) > kNewtonTolerance);
        const bool on = live[j] != 0;
        t[j] = on ? t_new : t[j];
        unconverged |= static_cast<std::int64_t>(on & !converged);
    }
    return unconverged == 0;
}

// The same pass for any shape, through its batch sag.
bool newton_pass_general(const Surface& shape, const Block& k, const std::int64_t* __restrict live, Scratch& w) {
    const std::size_t lo = k.live_begin, count = k.live_end - k.live_begin;
    if (count == 0) return true;
    const double* __restrict x = k.x + lo;
    const double* __restrict y = k.y + lo;
    const double* __restrict z = k.z + lo;
    const double* __restrict l = k.l + lo;
    const double* __restrict m = k.m + lo;
    const double* __restrict n = k.n + lo;
    double* __restrict t = k.t + lo;
    live += lo;
    double* __restrict X = w.X;
    double* __restrict Y = w.Y;
    double* __restrict Xp = w.Xp;
    double* __restrict Xm = w.Xm;
    double* __restrict Yp = w.Yp;
    double* __restrict Ym = w.Ym;
    #pragma GCC ivdep
    for (std::size_t j = 0; j < count; ++j) {
        X[j] = x[j] + t[j] * l[j];
        Y[j] = y[j] + t[j] * m[j];
        Xp[j] = X[j] + kSagStep;
        Xm[j] = X[j] - kSagStep;
        Yp[j] = Y[j] + kSagStep;
        Ym[j] = Y[j] - kSagStep;
    }
    const std::span<const double> cX(X, count), cY(Y, count);
    shape.sag_batch(cX, cY, std::span<double>(w.s0, count));
    shape.sag_batch(std::span<const double>(Xp, count), cY, std::span<double>(w.sxp, count));
    shape.sag_batch(std::span<const double>(Xm, count), cY, std::span<double>(w.sxm, count));
    shape.sag_batch(cX, std::span<const double>(Yp, count), std::span<double>(w.syp, count));
    shape.sag_batch(cX, std::span<const double>(Ym, count), std::span<double>(w.sym, count));

    const double* __restrict s0 = w.s0;
    const double* __restrict sxp = w.sxp;
    const double* __restrict sxm = w.sxm;
    const double* __restrict syp = w.syp;
    const double* __restrict sym = w.sym;
    std::int64_t unconverged = 0;
    #pragma GCC ivdep
    for (std::size_t j = 0; j < count; ++j) {
        const double sx = (sxp[j] - sxm[j]) / (2.0 * kSagStep);
        const double sy = (syp[j] - sym[j]) / (2.0 * kSagStep);
        const double F = z[j] + t[j] * n[j] - s0[j];
        const double D0 = n[j] - (l[j] * sx + m[j] * sy);
        const double D = std::fabs(D0) < 1e-12 ? 1e-12 : D0;
        const double t_new = t[j] - F / D;
        const bool converged = !(std::fabs(t_new - t[j]) > kNewtonTolerance);
        const bool on = live[j] != 0;
        t[j] = on ? t_new : t[j];
        unconverged |= static_cast<std::int64_t>(on & !converged);
    }
    return unconverged == 0;
}

bool newton_pass(const SurfaceStep& s, const Block& k, const std::int64_t* live, Scratch& w) {
    switch (s.kind) {
    case ShapeKind::newton_plane: return newton_pass(PlaneShape{}, k, live);
    case ShapeKind::newton_sphere: return newton_pass(s.sphere, k, live);
    case ShapeKind::general: break;
    default: return true;  // closed form: met without passes
    }
    return newton_pass_general(*s.shape, k, live, w);
}

// Rotation of the pair (a, b): (a c + b sn, b c - a sn). Each tilt turns
// positions and directions into the surface's frame with one sign of sn and
// back with the other; negating sn is exact, so either way gives the bits of
// the rotation written out.
inline void rotate(double& a, double& b, double c, double sn) {
    const double a1 = a * c + b * sn;
    const double b1 = b * c - a * sn;
    a = a1;
    b = b1;
}

// The ray's intersection with a quadric, in closed form, for the live range
// (t holding the ray's start: 0, or the Newton start -z/n where the ray does
// not stand on the vertex plane). From the start point P on the ray
// (x, y, z) + t (l, m, n), the quadric F = c (x^2 + y^2 + k1 z^2) - 2 z
// gives a t'^2 + 2 b t' + g = 0 with
//   a = c (l^2 + m^2 + k1 n^2), b = c (Px l + Py m + k1 Pz n) - n,
//   g = F(P),
// solved as q = -(b + sign(b) sqrt(b^2 - a g)), t' = g / q (the root nearer
// the start, the one Newton finds) or q / a (the other): neither form
// subtracts like quantities, so nothing cancels for flat or grazing
// surfaces. A root counts only on the sheet through the vertex (1 - c k1 z
// >= 0, where the sag formula lives); the nearer one is taken when it lies
// there, else the other. With `lose`, a ray whose line meets no such point
// is lost at the surface and keeps its start; without it (a seed for Newton)
// a ray without the nearer root keeps its start.
struct QuadricRoot {
    double a, disc, q, near, pz;  // disc < 0: the line misses the quadric
};

inline QuadricRoot quadric_root(const Quadric& Q, double x, double y, double z, double l, double m, double n,
                                double t0) {
    const double c = Q.c, k1 = Q.k1;
    const double px = x + t0 * l;
    const double py = y + t0 * m;
    const double pz = z + t0 * n;
    const double a = c * (l * l + m * m + k1 * n * n);
    const double b = c * (px * l + py * m + k1 * pz * n) - n;
    const double g = c * (px * px + py * py + k1 * pz * pz) - 2.0 * pz;
    const double disc = b * b - a * g;
    const double root = std::sqrt(disc >= 0.0 ? disc : 0.0);
    const double q = b >= 0.0 ? -(b + root) : root - b;
    return {a, disc, q, g / q, pz};
}

template <bool lose>
void meet_quadric(const Quadric& Q, const Block& k, std::int64_t* __restrict live) {
    const double* __restrict x = k.x;
    const double* __restrict y = k.y;
    const double* __restrict z = k.z;
    const double* __restrict l = k.l;
    const double* __restrict m = k.m;
    const double* __restrict n = k.n;
    double* __restrict t = k.t;
    const double c = Q.c, k1 = Q.k1, ck1 = Q.c * Q.k1;
    const std::size_t lo = k.live_begin, hi = k.live_end;
    std::int64_t retry = 0;
#pragma GCC ivdep
    for (std::size_t j = lo; j < hi; ++j) {
        const double t0 = t[j];
        // quadric_root, written out so that the loop vectorizes.
        const double px = x[j] + t0 * l[j];
        const double py = y[j] + t0 * m[j];
        const double pz = z[j] + t0 * n[j];
        const double a = c * (l[j] * l[j] + m[j] * m[j] + k1 * n[j] * n[j]);
        const double b = c * (px * l[j] + py * m[j] + k1 * pz * n[j]) - n[j];
        const double g = c * (px * px + py * py + k1 * pz * pz) - 2.0 * pz;
        const double disc = b * b - a * g;
        const double root = std::sqrt(disc >= 0.0 ? disc : 0.0);
        const double q = b >= 0.0 ? -(b + root) : root - b;
        const double near = g / q;
        const bool real = disc >= 0.0;
        const bool near_ok = std::isfinite(near) & !(ck1 * (pz + near * n[j]) > 1.0);
        const bool on = live[j] != 0;
        const bool met = on & real & near_ok;
        t[j] = met ? t0 + near : t0;
        // 2: real roots, but the nearer one off the vertex sheet.
        const std::int64_t other = static_cast<std::int64_t>(on & real & !near_ok) << 1;
        if constexpr (lose) {
            live[j] = static_cast<std::int64_t>(met) | other;
            retry |= other;
        }
    }
    if (!lose || retry == 0) return;
    for (std::size_t j = lo; j < hi; ++j) {
        if (live[j] != 2) continue;
        const QuadricRoot r = quadric_root(Q, x[j], y[j], z[j], l[j], m[j], n[j], t[j]);
        const double far = r.q / r.a;
        const bool far_ok = std::isfinite(far) && !(ck1 * (r.pz + far * n[j]) > 1.0);
        if (far_ok) t[j] += far;
        live[j] = far_ok ? 1 : 0;
    }
}

// Step 1 (into the surface's frame: decenter, then tilt about x, then about
// y, for the live rays) and step 2 (the Newton start t = -z/n, every ray).
void enter_surface(const SurfaceStep& s, const Block& k) {
    double* __restrict x = k.x;
    double* __restrict y = k.y;
    double* __restrict z = k.z;
    double* __restrict l = k.l;
    double* __restrict m = k.m;
    double* __restrict n = k.n;
    double* __restrict t = k.t;
    const std::uint8_t* __restrict alive = k.alive;
    if (s.moves) {
        const SurfaceProps& p = *s.props;
        #pragma GCC ivdep
        for (std::size_t j = 0; j < k.padded; ++j) {
            if (!alive[j]) continue;
            x[j] -= p.decenter_x;
            y[j] -= p.decenter_y;
            if (p.tilt_x != 0.0) {
                rotate(y[j], z[j], s.cos_a, s.sin_a);
                rotate(m[j], n[j], s.cos_a, s.sin_a);
            }
            if (p.tilt_y != 0.0) {
                rotate(x[j], z[j], s.cos_b, -s.sin_b);
                rotate(l[j], n[j], s.cos_b, -s.sin_b);
            }
        }
    }
    const std::size_t count = k.padded;
    if (s.kind == ShapeKind::sphere || s.kind == ShapeKind::conic) {
        // The closed form starts from the ray's own point when every ray
        // stands on the vertex plane (as after a transfer).
        std::int64_t off_plane = 0;
#pragma GCC ivdep
        for (std::size_t j = 0; j < count; ++j) off_plane |= static_cast<std::int64_t>(z[j] != 0.0);
        if (off_plane == 0) {
            std::fill(t, t + count, 0.0);
            return;
        }
    }
#pragma GCC ivdep
    for (std::size_t j = 0; j < count; ++j) {
        const double nj = std::fabs(n[j]) < 1e-15 ? 1e-15 : n[j];
        t[j] = -z[j] / nj;
    }
}

// The closed-form intersection of a sphere or conic, or the seed of a
// Newton shape on its base conic, for the block's live range (w.live its
// widened flags, which the rays lost here leave, with the block's flags).
void meet_surface(const SurfaceStep& s, const Block& k, Scratch& w) {
    if (s.kind == ShapeKind::sphere || s.kind == ShapeKind::conic) {
        meet_quadric<true>(s.quadric, k, w.live);
        narrow_live(w, k, k.live_begin, k.live_end);
    } else if (s.seeded) {
        meet_quadric<false>(s.quadric, k, w.live);
    }
}

// Into the surface and Newton passes until the block's own rays converge.
void begin_surface(const SurfaceStep& s, Workspace& ws, Block& k, Scratch& w) {
    enter_surface(s, k);
    widen_live(k, w);
    meet_surface(s, k, w);
    int p = 0;
    bool done = closed_form(s.kind);
    while (!done && p < kMaxNewtonPasses) {
        done = newton_pass(s, k, w.live, w);
        ++p;
    }
    ws.passes[k.index] = p;
    ws.converged[k.index] = done;
}

// ---- landing, recording and leaving a surface

// Step 4 (acceptance: finite t, on the surface, inside the clear aperture)
// for the live range; the sag found there is left in w.s0.
template <class Shape>
void accept(const Shape& S, const SurfaceStep& s, const Block& k, Scratch& w) {
    const double* __restrict x = k.x;
    const double* __restrict y = k.y;
    const double* __restrict z = k.z;
    const double* __restrict l = k.l;
    const double* __restrict m = k.m;
    const double* __restrict n = k.n;
    const double* __restrict t = k.t;
    double* __restrict sag = w.s0;
    std::int64_t* __restrict live = w.live;
    const bool clips = s.clips;
    const double clip_r2 = s.clip_r2;
    const std::size_t lo = k.live_begin, hi = k.live_end;
    #pragma GCC ivdep
    for (std::size_t j = lo; j < hi; ++j) {
        const double X = x[j] + t[j] * l[j];
        const double Y = y[j] + t[j] * m[j];
        sag[j] = S.sag(X, Y);
        const bool finite = std::isfinite(t[j]);
        const bool on_surface = !(std::fabs(z[j] + t[j] * n[j] - sag[j]) > kHitTolerance);
        const bool inside = !clips | !(X * X + Y * Y > clip_r2);
        live[j] = static_cast<std::int64_t>((live[j] != 0) & finite & on_surface & inside);
    }
}

// Step 4 for a surface met in closed form: the point found lies on it, so
// only a finite t and the clear aperture are tested.
void accept_quadric(const SurfaceStep& s, const Block& k, Scratch& w) {
    const double* __restrict x = k.x;
    const double* __restrict y = k.y;
    const double* __restrict l = k.l;
    const double* __restrict m = k.m;
    const double* __restrict t = k.t;
    std::int64_t* __restrict live = w.live;
    const bool clips = s.clips;
    const double clip_r2 = s.clip_r2;
    const std::size_t lo = k.live_begin, hi = k.live_end;
#pragma GCC ivdep
    for (std::size_t j = lo; j < hi; ++j) {
        const double X = x[j] + t[j] * l[j];
        const double Y = y[j] + t[j] * m[j];
        const bool finite = std::isfinite(t[j]);
        const bool inside = !clips | !(X * X + Y * Y > clip_r2);
        live[j] = static_cast<std::int64_t>((live[j] != 0) & finite & inside);
    }
}

void accept_general(const SurfaceStep& s, const Block& k, Scratch& w) {
    const std::size_t lo = k.live_begin, count = k.live_end - k.live_begin;
    if (count == 0) return;
    const double* __restrict x = k.x + lo;
    const double* __restrict y = k.y + lo;
    const double* __restrict z = k.z + lo;
    const double* __restrict l = k.l + lo;
    const double* __restrict m = k.m + lo;
    const double* __restrict n = k.n + lo;
    const double* __restrict t = k.t + lo;
    double* __restrict X = w.X;
    double* __restrict Y = w.Y;
    double* __restrict sag = w.s0;
    std::int64_t* __restrict live = w.live + lo;
    #pragma GCC ivdep
    for (std::size_t j = 0; j < count; ++j) {
        X[j] = x[j] + t[j] * l[j];
        Y[j] = y[j] + t[j] * m[j];
    }
    s.shape->sag_batch(std::span<const double>(X, count), std::span<const double>(Y, count),
                       std::span<double>(sag, count));
    const bool clips = s.clips;
    const double clip_r2 = s.clip_r2;
    #pragma GCC ivdep
    for (std::size_t j = 0; j < count; ++j) {
        const bool finite = std::isfinite(t[j]);
        const bool on_surface = !(std::fabs(z[j] + t[j] * n[j] - sag[j]) > kHitTolerance);
        const bool inside = !clips | !(X[j] * X[j] + Y[j] * Y[j] > clip_r2);
        live[j] = static_cast<std::int64_t>((live[j] != 0) & finite & on_surface & inside);
    }
    // Off the real surface: past the base conic's edge (or a section's).
    auto beyond = [](const Quadric& q, double r2) { return 1.0 - q.k1 * q.c * q.c * r2 < 0.0; };
    switch (s.domain) {
    case Domain::everywhere: break;
    case Domain::conic:
        #pragma GCC ivdep
        for (std::size_t j = 0; j < count; ++j) {
            if (beyond(s.quadric, X[j] * X[j] + Y[j] * Y[j])) live[j] = 0;
        }
        break;
    case Domain::sections:
        #pragma GCC ivdep
        for (std::size_t j = 0; j < count; ++j) {
            if (beyond(s.section_x, X[j] * X[j]) | beyond(s.section_y, Y[j] * Y[j])) live[j] = 0;
        }
        break;
    }
}

// Step 6 for a sphere: s (-x, -y, R - sag) normalised, at the advanced
// points of [begin, end); with known_sag, w.s0 holds the sag there.
template <bool known_sag>
void sphere_normals(const SphereShape& S, const Block& k, Scratch& w, std::size_t begin, std::size_t end) {
    const double* __restrict x = k.x;
    const double* __restrict y = k.y;
    const double* __restrict sag = w.s0;
    double* __restrict ox = w.Nx;
    double* __restrict oy = w.Ny;
    double* __restrict oz = w.Nz;
    #pragma GCC ivdep
    for (std::size_t j = begin; j < end; ++j) {
        const Normal v = curved_sphere_normal(S.radius, S.sign, x[j], y[j], known_sag ? sag[j] : S.sag(x[j], y[j]));
        ox[j] = v[0];
        oy[j] = v[1];
        oz[j] = v[2];
    }
}

// Step 6 for a quadric met in closed form, at the landed points of
// [begin, end): the normal is along the quadric's gradient (-c x, -c y,
// 1 - c k1 z), which points to +z on the vertex sheet. On a sphere its
// length is exactly 1 at every point of the sphere (c^2 (x^2 + y^2) +
// (1 - c z)^2 = 1), so it is unit as it stands; a conic's is normalised.
template <bool sphere>
void quadric_normals(const Quadric& Q, const Block& k, Scratch& w, std::size_t begin, std::size_t end) {
    const double* __restrict x = k.x;
    const double* __restrict y = k.y;
    const double* __restrict z = k.z;
    double* __restrict ox = w.Nx;
    double* __restrict oy = w.Ny;
    double* __restrict oz = w.Nz;
    const double c = Q.c, ck1 = Q.c * Q.k1;
#pragma GCC ivdep
    for (std::size_t j = begin; j < end; ++j) {
        const double gx = -c * x[j];
        const double gy = -c * y[j];
        const double gz = 1.0 - ck1 * z[j];
        if constexpr (sphere) {
            ox[j] = gx;
            oy[j] = gy;
            oz[j] = gz;
        } else {
            const double inv = 1.0 / std::sqrt(gx * gx + gy * gy + gz * gz);
            ox[j] = gx * inv;
            oy[j] = gy * inv;
            oz[j] = gz * inv;
        }
    }
}

// Law of reflection: d' = d - 2 (d.N) N, for every ray.
void reflect(const Block& k, const Scratch& w) {
    double* __restrict l = k.l;
    double* __restrict m = k.m;
    double* __restrict n = k.n;
    const double* __restrict Nx = w.Nx;
    const double* __restrict Ny = w.Ny;
    const double* __restrict Nz = w.Nz;
    const std::size_t count = k.padded;
    #pragma GCC ivdep
    for (std::size_t j = 0; j < count; ++j) {
        const double d = l[j] * Nx[j] + m[j] * Ny[j] + n[j] * Nz[j];
        l[j] -= 2.0 * d * Nx[j];
        m[j] -= 2.0 * d * Ny[j];
        n[j] -= 2.0 * d * Nz[j];
    }
}

// The index of a medium (null: air) at wavelength wl (um).
inline double medium_index(const SellmeierCoeffs* g, double wl) {
    return g ? sellmeier(g->b1, g->b2, g->b3, g->c1, g->c2, g->c3, wl) : 1.0;
}

// The index ratio n_before / n_after at surface s for wavelength wl.
inline double index_ratio(const SurfaceStep& s, double wl) {
    return medium_index(s.medium_before, wl) / medium_index(s.medium_after, wl);
}

// Index ratio n_before / n_after per ray of the live range into w.mu; one
// evaluation when the block holds a single wavelength.
void index_ratios(const SurfaceStep& s, bool one_wavelength, const Block& k, Scratch& w) {
    double* __restrict mu = w.mu;
    const std::size_t lo = k.live_begin, hi = k.live_end;
    if (one_wavelength) {
        const double ratio = index_ratio(s, k.wl[0]);
        #pragma GCC ivdep
        for (std::size_t j = lo; j < hi; ++j) mu[j] = ratio;
        return;
    }
    const std::size_t end = std::min(hi, k.size);  // padding rays have no wavelength
    double* __restrict nb = w.n_before;
    double* __restrict na = w.n_after;
    const double* __restrict wl = k.wl;
    #pragma GCC ivdep
    for (std::size_t j = lo; j < end; ++j) nb[j] = medium_index(s.medium_before, wl[j]);
    #pragma GCC ivdep
    for (std::size_t j = lo; j < end; ++j) na[j] = medium_index(s.medium_after, wl[j]);
    #pragma GCC ivdep
    for (std::size_t j = lo; j < end; ++j) mu[j] = nb[j] / na[j];
    #pragma GCC ivdep
    for (std::size_t j = end; j < hi; ++j) mu[j] = 1.0;
}

// Snell's law in vector form for the live rays: d' = mu d + (sigma sqrt(k) -
// mu cos I) N normalised, mu = n_before / n_after, sigma the sign of cos I;
// k = 1 - mu^2 (1 - cos^2 I) < 0 is total internal reflection (ray lost).
void refract(const Block& k, Scratch& w) {
    double* __restrict l = k.l;
    double* __restrict m = k.m;
    double* __restrict n = k.n;
    const double* __restrict Nx = w.Nx;
    const double* __restrict Ny = w.Ny;
    const double* __restrict Nz = w.Nz;
    const double* __restrict mus = w.mu;
    std::int64_t* __restrict live = w.live;
    const std::size_t lo = k.live_begin, hi = k.live_end;
    #pragma GCC ivdep
    for (std::size_t j = lo; j < hi; ++j) {
        const double cos_i = l[j] * Nx[j] + m[j] * Ny[j] + n[j] * Nz[j];
        const double mu = mus[j];
        const double kk = 1.0 - mu * mu * (1.0 - cos_i * cos_i);
        const bool tir = kk < 0.0;
        const double sigma = cos_i >= 0.0 ? 1.0 : -1.0;
        const double g = sigma * std::sqrt(tir ? 0.0 : kk) - mu * cos_i;
        const double l1 = mu * l[j] + g * Nx[j];
        const double m1 = mu * m[j] + g * Ny[j];
        const double n1 = mu * n[j] + g * Nz[j];
        const double inv = 1.0 / std::sqrt(l1 * l1 + m1 * m1 + n1 * n1);
        const bool bend = (live[j] != 0) & !tir;
        l[j] = bend ? l1 * inv : l[j];
        m[j] = bend ? m1 * inv : m[j];
        n[j] = bend ? n1 * inv : n[j];
        live[j] = bend ? 1 : 0;
    }
}

// Step 9: back out of the frame, in the reverse order, for the live rays.
void leave_frame(const SurfaceStep& s, const Block& k, const std::int64_t* live) {
    double* __restrict x = k.x;
    double* __restrict y = k.y;
    double* __restrict z = k.z;
    double* __restrict l = k.l;
    double* __restrict m = k.m;
    double* __restrict n = k.n;
    const SurfaceProps& p = *s.props;
    #pragma GCC ivdep
    for (std::size_t j = 0; j < k.padded; ++j) {
        if (!live[j]) continue;
        if (p.tilt_y != 0.0) {
            rotate(x[j], z[j], s.cos_b, s.sin_b);
            rotate(l[j], n[j], s.cos_b, s.sin_b);
        }
        if (p.tilt_x != 0.0) {
            rotate(y[j], z[j], s.cos_a, -s.sin_a);
            rotate(m[j], n[j], s.cos_a, -s.sin_a);
        }
        x[j] += p.decenter_x;
        y[j] += p.decenter_y;
    }
}

// Step 10: transfer of the live rays to the next vertex plane z = thickness
// (then z = 0 in the next frame): tau = (thickness - z) / n.
[[gnu::noinline]] void transfer(double* __restrict x, double* __restrict y, double* __restrict z,
                                const double* __restrict l, const double* __restrict m,
                                const double* __restrict n, const std::int64_t* __restrict live,
                                double thickness, std::size_t lo, std::size_t hi) {
    #pragma GCC ivdep
    for (std::size_t j = lo; j < hi; ++j) {
        const double nj = std::fabs(n[j]) < 1e-10 ? 1e-10 : n[j];
        const double x0 = x[j], y0 = y[j], z0 = z[j];
        const double tau = (thickness - z0) / nj;
        const bool on = live[j] != 0;
        x[j] = on ? x0 + tau * l[j] : x0;
        y[j] = on ? y0 + tau * m[j] : y0;
        z[j] = on ? 0.0 : z0;
    }
}

// Step 5: every ray to its intersection, (x, y, z) += t (l, m, n).
[[gnu::noinline]] void advance(double* __restrict x, double* __restrict y, double* __restrict z,
                               const double* __restrict l, const double* __restrict m,
                               const double* __restrict n, const double* __restrict t, std::size_t count) {
    #pragma GCC ivdep
    for (std::size_t j = 0; j < count; ++j) {
        x[j] += t[j] * l[j];
        y[j] += t[j] * m[j];
        z[j] += t[j] * n[j];
    }
}

// Copies `count` doubles; with `stream`, past the caches: the hits of a
// large bundle are written once and not read again by the trace, and
// streaming stores spare the memory reading every line before overwriting it.
void copy_out(const double* __restrict from, std::size_t count, double* __restrict to, bool stream) {
#if defined(__AVX512F__)
    // Whole cache lines per store: the rest of the array up to a 64-byte
    // boundary first, then eight doubles at a time.
    if (stream && (reinterpret_cast<std::uintptr_t>(to) & 7) == 0) {
        std::size_t j = 0;
        while (j < count && (reinterpret_cast<std::uintptr_t>(to + j) & 63) != 0) {
            to[j] = from[j];
            ++j;
        }
        for (; j + 8 <= count; j += 8) _mm512_stream_pd(to + j, _mm512_loadu_pd(from + j));
        for (; j < count; ++j) to[j] = from[j];
        return;
    }
#elif defined(__SSE2__)
    if (stream && (reinterpret_cast<std::uintptr_t>(to) & 15) == 0) {
        std::size_t j = 0;
        for (; j + 2 <= count; j += 2) _mm_stream_pd(to + j, _mm_load_pd(from + j));
        for (; j < count; ++j) to[j] = from[j];
        return;
    }
#endif
    std::copy_n(from, count, to);
}

// Copies the block's rays as they now stand into the surface's hits.
void record(const Block& k, const std::int64_t* __restrict live, SurfaceHits& hits) {
    const std::size_t at = k.begin, count = k.size;
    copy_out(k.x, count, hits.x.data() + at, k.stream);
    copy_out(k.y, count, hits.y.data() + at, k.stream);
    copy_out(k.z, count, hits.z.data() + at, k.stream);
    copy_out(k.l, count, hits.l.data() + at, k.stream);
    copy_out(k.m, count, hits.m.data() + at, k.stream);
    copy_out(k.n, count, hits.n.data() + at, k.stream);
    std::uint8_t* __restrict a = hits.alive.data() + at;
    #pragma GCC ivdep
    for (std::size_t j = 0; j < count; ++j) a[j] = static_cast<std::uint8_t>(live[j]);
#if defined(__SSE2__)
    if (k.stream) _mm_sfence();  // the streamed stores complete before the block is handed on
#endif
}

// Steps 4, 5 and 7 for one block: acceptance, advance and the record (into
// `hits` when given). Leaves the acceptance in w.live and its sag in w.s0.
void land(const SurfaceStep& s, Block& k, Scratch& w, SurfaceHits* hits) {
    widen_live(k, w);
    switch (s.kind) {
    case ShapeKind::plane:
    case ShapeKind::newton_plane: accept(PlaneShape{}, s, k, w); break;
    case ShapeKind::sphere:
    case ShapeKind::conic: accept_quadric(s, k, w); break;
    case ShapeKind::newton_sphere: accept(s.sphere, s, k, w); break;
    case ShapeKind::general: accept_general(s, k, w); break;
    }
    narrow_live(w, k, 0, k.padded);

    // 5. Advance every ray to its intersection.
    advance(k.x, k.y, k.z, k.l, k.m, k.n, k.t, k.padded);

    // 7. The record (the normals of step 6 serve only the redirect).
    if (hits) record(k, w.live, *hits);
}

// Steps 6 and 8 to 10 for one block of landed rays (w.live their flags):
// normals, redirect, back out of the frame, transfer. With sag_known, w.s0
// holds the sag at the landed points of the live range.
void leave(const SurfaceStep& s, Workspace& ws, Block& k, Scratch& w, bool sag_known) {
    // 6. Normals: of every ray at a mirror (the reflection turns them all),
    // else of the live range, which alone refracts.
    const bool mirror = s.props->is_mirror;
    const std::size_t nb = mirror ? 0 : k.live_begin;
    const std::size_t ne = mirror ? k.padded : k.live_end;
    switch (s.kind) {
    case ShapeKind::plane:
    case ShapeKind::newton_plane:
        std::fill(w.Nx + nb, w.Nx + ne, 0.0);
        std::fill(w.Ny + nb, w.Ny + ne, 0.0);
        std::fill(w.Nz + nb, w.Nz + ne, 1.0);
        break;
    case ShapeKind::sphere: quadric_normals<true>(s.quadric, k, w, nb, ne); break;
    case ShapeKind::conic: quadric_normals<false>(s.quadric, k, w, nb, ne); break;
    case ShapeKind::newton_sphere:
        // The landed point is the accepted one, so its sag may be known.
        if (sag_known && !mirror) sphere_normals<true>(s.sphere, k, w, nb, ne);
        else sphere_normals<false>(s.sphere, k, w, nb, ne);
        break;
    case ShapeKind::general:
        s.shape->normal_batch(std::span<const double>(k.x + nb, ne - nb), std::span<const double>(k.y + nb, ne - nb),
                              std::span<double>(w.Nx + nb, ne - nb), std::span<double>(w.Ny + nb, ne - nb),
                              std::span<double>(w.Nz + nb, ne - nb));
        break;
    }

    // 8. Redirect.
    if (mirror) {
        reflect(k, w);
    } else {
        index_ratios(s, ws.one_wavelength[k.index] != 0, k, w);
        refract(k, w);
        narrow_live(w, k, k.live_begin, k.live_end);
    }

    // 9. Back out of the frame; 10. transfer to the next vertex plane.
    if (s.moves) leave_frame(s, k, w.live);
    transfer(k.x, k.y, k.z, k.l, k.m, k.n, w.live, s.props->thickness, k.live_begin, k.live_end);
    find_live_range(ws, k, w.live);
}

// Steps 4 to 10 for one block on a surface met in closed form that is
// neither decentred nor tilted, in two loops around the record: the same
// operations, in the same order, as land and leave make them, so the
// result is theirs bit for bit, without the passes over the block between.
template <ShapeKind kind, bool mirror>
void cross(const SurfaceStep& s, Workspace& ws, Block& k, Scratch& w, SurfaceHits* hits) {
    double* __restrict x = k.x;
    double* __restrict y = k.y;
    double* __restrict z = k.z;
    double* __restrict l = k.l;
    double* __restrict m = k.m;
    double* __restrict n = k.n;
    const double* __restrict t = k.t;
    std::uint8_t* __restrict alive = k.alive;
    std::int64_t* __restrict live = w.live;
    const bool clips = s.clips;
    const double clip_r2 = s.clip_r2;
    const std::size_t count = k.padded;

    // 4. Acceptance and 5. advance.
#pragma GCC ivdep
    for (std::size_t j = 0; j < count; ++j) {
        const double X = x[j] + t[j] * l[j];
        const double Y = y[j] + t[j] * m[j];
        const bool finite = std::isfinite(t[j]);
        const bool inside = !clips | !(X * X + Y * Y > clip_r2);
        bool ok = (alive[j] != 0) & finite & inside;
        if constexpr (kind == ShapeKind::plane) ok = ok & !(std::fabs(z[j] + t[j] * n[j] - 0.0) > kHitTolerance);
        live[j] = static_cast<std::int64_t>(ok);
        alive[j] = static_cast<std::uint8_t>(ok);
        x[j] += t[j] * l[j];
        y[j] += t[j] * m[j];
        z[j] += t[j] * n[j];
    }
    // 7. The record.
    if (hits) record(k, live, *hits);
    if (s.is_last) return;

    // 6. Normals, 8. redirect, 10. transfer.
    if (!mirror) {
        Block all = k;
        all.live_begin = 0;
        all.live_end = count;
        index_ratios(s, ws.one_wavelength[k.index] != 0, all, w);
    }
    const double* __restrict mus = w.mu;
    const double c = s.quadric.c, ck1 = s.quadric.c * s.quadric.k1;
    const double thickness = s.props->thickness;
#pragma GCC ivdep
    for (std::size_t j = 0; j < count; ++j) {
        double Nx, Ny, Nz;
        if constexpr (kind == ShapeKind::plane) {
            Nx = 0.0;
            Ny = 0.0;
            Nz = 1.0;
        } else {
            const double gx = -c * x[j];
            const double gy = -c * y[j];
            const double gz = 1.0 - ck1 * z[j];
            if constexpr (kind == ShapeKind::sphere) {
                Nx = gx;
                Ny = gy;
                Nz = gz;
            } else {
                const double inv = 1.0 / std::sqrt(gx * gx + gy * gy + gz * gz);
                Nx = gx * inv;
                Ny = gy * inv;
                Nz = gz * inv;
            }
        }
        bool on = live[j] != 0;
        double l0 = l[j], m0 = m[j], n0 = n[j];
        if constexpr (mirror) {
            const double d = l0 * Nx + m0 * Ny + n0 * Nz;
            l0 -= 2.0 * d * Nx;
            m0 -= 2.0 * d * Ny;
            n0 -= 2.0 * d * Nz;
        } else {
            const double cos_i = l0 * Nx + m0 * Ny + n0 * Nz;
            const double mu = mus[j];
            const double kk = 1.0 - mu * mu * (1.0 - cos_i * cos_i);
            const bool tir = kk < 0.0;
            const double sigma = cos_i >= 0.0 ? 1.0 : -1.0;
            const double g = sigma * std::sqrt(tir ? 0.0 : kk) - mu * cos_i;
            const double l1 = mu * l0 + g * Nx;
            const double m1 = mu * m0 + g * Ny;
            const double n1 = mu * n0 + g * Nz;
            const double inv = 1.0 / std::sqrt(l1 * l1 + m1 * m1 + n1 * n1);
            const bool bend = on & !tir;
            l0 = bend ? l1 * inv : l0;
            m0 = bend ? m1 * inv : m0;
            n0 = bend ? n1 * inv : n0;
            on = bend;
        }
        l[j] = l0;
        m[j] = m0;
        n[j] = n0;
        const double nj = std::fabs(n0) < 1e-10 ? 1e-10 : n0;
        const double x0 = x[j], y0 = y[j], z0 = z[j];
        const double tau = (thickness - z0) / nj;
        x[j] = on ? x0 + tau * l0 : x0;
        y[j] = on ? y0 + tau * m0 : y0;
        z[j] = on ? 0.0 : z0;
        live[j] = static_cast<std::int64_t>(on);
        alive[j] = static_cast<std::uint8_t>(on);
    }
    find_live_range(ws, k, live);
}

// ---- one crossing per surface

// The renormalisation of a refracted direction: 1 / sqrt(s) for its squared
// length s, written as 1.5 - s / 2. Both the arriving direction and the
// sphere's normal are unit to rounding, so s differs from 1 by a few units
// of the last place, and the error of the short form, 3 (s - 1)^2 / 8, lies
// far below it. Farther from 1 than this the crossing is redone in full.
constexpr double kUnitSlack = 1e-8;

// Where a crossing records its hits: the result's own arrays at the block
// (every array has room for whole groups of lanes, so a block shorter than
// its padded length is written in full too).
struct HitRows {
    double* row[6];
};

// Asks for the cache lines of `count` entries from `p`, to be read soon, or
// with `write` to be written soon.
template <bool write = false, class T>
void prefetch_lines(const T* p, std::size_t count) {
    const char* c = reinterpret_cast<const char*>(p);
    const std::size_t bytes = count * sizeof(T);
    for (std::size_t o = 0; o < bytes; o += 64) __builtin_prefetch(c + o, write ? 1 : 0, 3);
}

// The hits the same surface will record for the next block, to be asked
// for (for writing) while this block crosses it.
struct NextHits {
    const double* row[6];
    const std::uint8_t* alive;
};

// Where a crossing reads its rays: a state of the scratch, or on the first
// surface the bundle's own arrays at the block.
struct RayRows {
    const double* row[6];
    const std::int64_t* on;
};

// Steps 2 to 10 for one block on a surface met in closed form that is
// neither decentred nor tilted, in four loops: the root of the ray's
// quadratic with the quadric (as meet_quadric); acceptance, advance and the
// record into `to`; the normal and the redirect; the transfer (as cross).
// The rays are read from `in` and written to state `to_state` of the
// scratch. With on_plane every live ray read stands on the vertex plane, as
// after a transfer. With `stream` the record goes past the caches (`to` on
// cache lines), and the later loops read the scratch's copy of the hit
// points instead. With `next`, the cache lines of the next block's record
// are asked for, a few with every group of rays of the first loop, so that
// they arrive while this block computes and its stores then find them in
// the cache. Returns
// false when some live ray needs what the loop does not do (the root on the
// far side, or a direction far from unit length): the caller then crosses
// the surface again by the general steps, from the state read, which is
// left as it was.
//
// The products and sums go through fused multiply-adds (one rounding each,
// the same on every processor: std::fma is exact by definition), which
// halves the operations of the loop and shortens its chains.
//
// Jump threading and partial redundancy elimination would split the loop's
// paths on a ray's flags (a ray that missed needs no aperture test), which
// leaves it scalar; without them every loop vectorizes whole.
template <ShapeKind kind, bool mirror, bool on_plane, bool last, bool one_mu>
[[gnu::noinline, gnu::optimize("no-thread-jumps", "no-tree-pre")]] bool cross_in_one(
    const SurfaceStep& s, Scratch& w, const RayRows& in, int to_state, const HitRows& to, bool stream,
    const NextHits* next, double mu_all, std::size_t count) {
    using std::fma;
    const double* __restrict xi = in.row[0];
    const double* __restrict yi = in.row[1];
    const double* __restrict zi = in.row[2];
    const double* __restrict li = in.row[3];
    const double* __restrict mi = in.row[4];
    const double* __restrict ni = in.row[5];
    const std::int64_t* __restrict ai = in.on;
    double* __restrict out = w.ray[to_state];
    double* __restrict xo = out;
    double* __restrict yo = out + kBlock;
    double* __restrict zo = out + 2 * kBlock;
    double* __restrict lo = out + 3 * kBlock;
    double* __restrict mo = out + 4 * kBlock;
    double* __restrict no = out + 5 * kBlock;
    std::int64_t* __restrict ao = w.ray_on[to_state];
    double* __restrict hx = to.row[0];
    double* __restrict hy = to.row[1];
    double* __restrict hz = to.row[2];
    double* __restrict hl = to.row[3];
    double* __restrict hm = to.row[4];
    double* __restrict hn = to.row[5];
    std::int64_t* __restrict ha = w.hit_on;
    const double* __restrict mus = w.mu;
    constexpr bool sphere = kind == ShapeKind::sphere;
    const double c = s.quadric.c, k1 = sphere ? 1.0 : s.quadric.k1;
    const double ck1 = c * k1;
    // Without an aperture every point is inside (no square exceeds infinity).
    const double clip_r2 = s.clips ? s.clip_r2 : std::numeric_limits<double>::infinity();
    const double thickness = s.props->thickness;
    std::int64_t redo = 0;
    double* __restrict ts = w.cross_t;
    std::int64_t* __restrict mets = w.cross_met;
    constexpr std::size_t kGroup = 32;  // rays per group: 256 bytes of each row
    for (std::size_t g0 = 0; g0 < count; g0 += kGroup) {
        if (next) {
            for (const double* row : next->row) prefetch_lines<true>(row + g0, kGroup);
            if (g0 % 64 == 0) prefetch_lines<true>(next->alive + g0, 64);
        }
        const std::size_t g1 = std::min(count, g0 + kGroup);
#pragma GCC ivdep
        for (std::size_t j = g0; j < g1; ++j) {
            const double x0 = xi[j], y0 = yi[j], z0 = zi[j];
            const double l0 = li[j], m0 = mi[j], n0 = ni[j];
            const bool was = ai[j] != 0;

            // 2, 3. The start and the intersection: a t^2 + 2 b t + g = 0 from
            // the start point (the ray's own on the vertex plane).
            double t0 = 0.0;
            if constexpr (!on_plane) t0 = -z0 / (std::fabs(n0) < 1e-15 ? 1e-15 : n0);
            double t = t0;
            bool met = was;
            if constexpr (kind != ShapeKind::plane) {
                double px = x0, py = y0, pz = 0.0;
                if constexpr (!on_plane) {
                    px = fma(t0, l0, x0);
                    py = fma(t0, m0, y0);
                    pz = fma(t0, n0, z0);
                }
                // From the vertex plane the terms in pz vanish (written out, the
                // products with its zero would still be computed).
                double nn = n0 * n0;
                if constexpr (!sphere) nn *= k1;
                const double a = c * fma(l0, l0, fma(m0, m0, nn));
                double b, g;
                if constexpr (on_plane) {
                    b = fma(c, fma(px, l0, py * m0), -n0);
                    g = c * fma(px, px, py * py);
                } else {
                    double pzn = pz * n0, pzz = pz * pz;
                    if constexpr (!sphere) {
                        pzn *= k1;
                        pzz *= k1;
                    }
                    b = fma(c, fma(px, l0, fma(py, m0, pzn)), -n0);
                    g = fma(-2.0, pz, c * fma(px, px, fma(py, py, pzz)));
                }
                const double disc = fma(b, b, -(a * g));
                const double root = std::sqrt(disc >= 0.0 ? disc : 0.0);
                const double q = b >= 0.0 ? -(b + root) : root - b;
                const double near = g / q;
                const bool real = disc >= 0.0;
                const double z_near = on_plane ? near * n0 : fma(near, n0, pz);
                const bool near_ok = std::isfinite(near) & !(ck1 * z_near > 1.0);
                met = was & real & near_ok;
                redo |= (was & real & !near_ok) ? 1 : 0;
                t = met ? t0 + near : t0;
            }
            ts[j] = t;
            mets[j] = met ? 1 : 0;
        }
    }

    // Where the next loops read the hit points: the record itself, or when
    // the record is streamed past the caches, the scratch's copy of them.
    const double* __restrict px = hx;
    const double* __restrict py = hy;
    const double* __restrict pz = hz;
#if defined(__AVX512F__)
    // The loop below written out in vector operations, the same ones in
    // the same order (so the same bits), with streaming stores.
    if (stream) {
        double* __restrict sx = w.hit_point;
        double* __restrict sy = w.hit_point + kBlock;
        double* __restrict sz = w.hit_point + 2 * kBlock;
        px = sx;
        py = sy;
        pz = sz;
        const __m512d clip = _mm512_set1_pd(clip_r2);
        const __m512d inf = _mm512_set1_pd(std::numeric_limits<double>::infinity());
        const __m512d tol = _mm512_set1_pd(kHitTolerance);
        const __m512i one = _mm512_set1_epi64(1);
        for (std::size_t j = 0; j < count; j += 8) {
            const __m512d x0 = _mm512_loadu_pd(xi + j), y0 = _mm512_loadu_pd(yi + j), z0 = _mm512_loadu_pd(zi + j);
            const __m512d l0 = _mm512_loadu_pd(li + j), m0 = _mm512_loadu_pd(mi + j), n0 = _mm512_loadu_pd(ni + j);
            const __m512d t = _mm512_load_pd(ts + j);
            const __m512i met = _mm512_load_si512(mets + j);
            const __m512d X = _mm512_fmadd_pd(t, l0, x0);
            const __m512d Y = _mm512_fmadd_pd(t, m0, y0);
            const __m512d Z = _mm512_fmadd_pd(t, n0, z0);
            __mmask8 ok = _mm512_test_epi64_mask(met, met) &
                          _mm512_cmp_pd_mask(_mm512_fmadd_pd(X, X, _mm512_mul_pd(Y, Y)), clip, _CMP_NGT_UQ);
            if constexpr (!on_plane) ok &= _mm512_cmp_pd_mask(_mm512_abs_pd(t), inf, _CMP_LT_OQ);
            if constexpr (kind == ShapeKind::plane) ok &= _mm512_cmp_pd_mask(_mm512_abs_pd(Z), tol, _CMP_NGT_UQ);
            _mm512_stream_pd(hx + j, X);
            _mm512_stream_pd(hy + j, Y);
            _mm512_stream_pd(hz + j, Z);
            _mm512_stream_pd(hl + j, l0);
            _mm512_stream_pd(hm + j, m0);
            _mm512_stream_pd(hn + j, n0);
            _mm512_store_pd(sx + j, X);
            _mm512_store_pd(sy + j, Y);
            _mm512_store_pd(sz + j, Z);
            _mm512_store_si512(ha + j, _mm512_maskz_mov_epi64(ok, one));
        }
    } else
#endif
#pragma GCC ivdep
    for (std::size_t j = 0; j < count; ++j) {
        const double x0 = xi[j], y0 = yi[j], z0 = zi[j];
        const double l0 = li[j], m0 = mi[j], n0 = ni[j];
        const double t = ts[j];
        const bool met = mets[j] != 0;

        // 4. Acceptance, 5. advance, 7. the record.
        const double X = fma(t, l0, x0);
        const double Y = fma(t, m0, y0);
        const double Z = fma(t, n0, z0);
        // From the vertex plane t is finite wherever met holds (0, or a
        // finite root).
        bool ok = met & !(fma(X, X, Y * Y) > clip_r2);
        if constexpr (!on_plane) ok = ok & std::isfinite(t);
        if constexpr (kind == ShapeKind::plane) ok = ok & !(std::fabs(Z) > kHitTolerance);
        hx[j] = X;
        hy[j] = Y;
        hz[j] = Z;
        hl[j] = l0;
        hm[j] = m0;
        hn[j] = n0;
        ha[j] = ok ? 1 : 0;
    }
    if constexpr (last) return redo == 0;

    // The redirect, and then the transfer, in loops of their own: the chain
    // of dependent operations of one ray through the whole crossing (two
    // roots and two divisions) is longer than the processor can look ahead,
    // and shorter loops each keep more rays in flight.
#pragma GCC ivdep
    for (std::size_t j = 0; j < count; ++j) {
        const double X = px[j], Y = py[j], Z = pz[j];
        const double l0 = li[j], m0 = mi[j], n0 = ni[j];
        const bool ok = ha[j] != 0;

        // 6. The normal, along the quadric's gradient (-c x, -c y, 1 - c k1 z);
        // on a sphere it is unit as it stands.
        double Nx, Ny, Nz;
        if constexpr (kind == ShapeKind::plane) {
            Nx = 0.0;
            Ny = 0.0;
            Nz = 1.0;
        } else {
            const double gx = -c * X;
            const double gy = -c * Y;
            const double gz = fma(-ck1, Z, 1.0);
            if constexpr (sphere) {
                Nx = gx;
                Ny = gy;
                Nz = gz;
            } else {
                const double inv = 1.0 / std::sqrt(fma(gx, gx, fma(gy, gy, gz * gz)));
                Nx = gx * inv;
                Ny = gy * inv;
                Nz = gz * inv;
            }
        }

        // 8. The redirect.
        bool on = ok;
        double l1 = l0, m1 = m0, n1 = n0;
        const double d = fma(l0, Nx, fma(m0, Ny, n0 * Nz));
        if constexpr (mirror) {
            const double d2 = -2.0 * d;
            l1 = fma(d2, Nx, l0);
            m1 = fma(d2, Ny, m0);
            n1 = fma(d2, Nz, n0);
        } else {
            double mu = mu_all;
            if constexpr (!one_mu) mu = mus[j];
            const double kk = fma(-(mu * mu), fma(-d, d, 1.0), 1.0);
            const bool tir = kk < 0.0;
            const double sigma = d >= 0.0 ? 1.0 : -1.0;
            const double g = fma(sigma, std::sqrt(tir ? 0.0 : kk), -(mu * d));
            const double lr = fma(mu, l0, g * Nx);
            const double mr = fma(mu, m0, g * Ny);
            const double nr = fma(mu, n0, g * Nz);
            const double sq = fma(lr, lr, fma(mr, mr, nr * nr));
            const double inv = fma(-0.5, sq, 1.5);
            const bool bend = ok & !tir;
            redo |= (bend & (std::fabs(sq - 1.0) > kUnitSlack)) ? 1 : 0;
            l1 = bend ? lr * inv : l0;
            m1 = bend ? mr * inv : m0;
            n1 = bend ? nr * inv : n0;
            on = bend;
        }
        lo[j] = l1;
        mo[j] = m1;
        no[j] = n1;
        ao[j] = on ? 1 : 0;
    }

#pragma GCC ivdep
    for (std::size_t j = 0; j < count; ++j) {
        const double X = px[j], Y = py[j], Z = pz[j];
        const double l1 = lo[j], m1 = mo[j], n1 = no[j];
        const bool on = ao[j] != 0;

        // 10. The transfer to the next vertex plane.
        const double nj = std::fabs(n1) < 1e-10 ? 1e-10 : n1;
        const double tau = (thickness - Z) / nj;
        xo[j] = on ? fma(tau, l1, X) : X;
        yo[j] = on ? fma(tau, m1, Y) : Y;
        zo[j] = on ? 0.0 : Z;
    }
    return redo == 0;
}

// cross_in_one for the surface's kind and the block's case.
template <ShapeKind kind, bool mirror>
bool cross_in_one_as(const SurfaceStep& s, bool on_plane, bool one_mu, Scratch& w, const RayRows& in, int to_state,
                     const HitRows& to, bool stream, const NextHits* next, double mu_all, std::size_t count) {
    if (s.is_last) {
        return on_plane ? cross_in_one<kind, mirror, true, true, true>(s, w, in, to_state, to, stream, next, mu_all, count)
                        : cross_in_one<kind, mirror, false, true, true>(s, w, in, to_state, to, stream, next, mu_all, count);
    }
    if (on_plane) {
        return one_mu ? cross_in_one<kind, mirror, true, false, true>(s, w, in, to_state, to, stream, next, mu_all, count)
                      : cross_in_one<kind, mirror, true, false, false>(s, w, in, to_state, to, stream, next, mu_all, count);
    }
    return one_mu ? cross_in_one<kind, mirror, false, false, true>(s, w, in, to_state, to, stream, next, mu_all, count)
                  : cross_in_one<kind, mirror, false, false, false>(s, w, in, to_state, to, stream, next, mu_all, count);
}

// Steps 4 to 10 for one block.
void finish_surface(const SurfaceStep& s, Workspace& ws, Block& k, Scratch& w, SurfaceHits* hits) {
    if (closed_form(s.kind) && !s.moves) {
        const bool mirror = s.props->is_mirror;
        switch (s.kind) {
        case ShapeKind::plane:
            mirror ? cross<ShapeKind::plane, true>(s, ws, k, w, hits) : cross<ShapeKind::plane, false>(s, ws, k, w, hits);
            break;
        case ShapeKind::sphere:
            mirror ? cross<ShapeKind::sphere, true>(s, ws, k, w, hits) : cross<ShapeKind::sphere, false>(s, ws, k, w, hits);
            break;
        default:
            mirror ? cross<ShapeKind::conic, true>(s, ws, k, w, hits) : cross<ShapeKind::conic, false>(s, ws, k, w, hits);
            break;
        }
        return;
    }
    land(s, k, w, hits);
    // The rays end on the image surface: no redirect, no normals.
    if (!s.is_last) leave(s, ws, k, w, true);
}

// Copies rays [at, at + size) of seven arrays into the block's state
// (padding rays dead) and finds its live range.
void load_rays(Workspace& ws, Block& k, Scratch& w, const double* x, const double* y, const double* z,
               const double* l, const double* m, const double* n, const std::uint8_t* alive) {
    const std::size_t at = k.begin, count = k.size;
    std::copy_n(x + at, count, k.x);
    std::copy_n(y + at, count, k.y);
    std::copy_n(z + at, count, k.z);
    std::copy_n(l + at, count, k.l);
    std::copy_n(m + at, count, k.m);
    std::copy_n(n + at, count, k.n);
    std::copy_n(alive + at, count, k.alive);
    #pragma GCC ivdep
    for (std::size_t j = count; j < k.padded; ++j) {
        k.x[j] = k.y[j] = k.z[j] = k.l[j] = k.m[j] = 0.0;
        k.n[j] = 1.0;
        k.alive[j] = 0;
    }
    widen_live(k, w);
    find_live_range(ws, k, w.live);
}

// The bundle's rays of the block, noting whether it holds one wavelength.
void load_block(Workspace& ws, const RayBundle& bundle, Block& k, Scratch& w) {
    load_rays(ws, k, w, bundle.x.data(), bundle.y.data(), bundle.z.data(), bundle.l.data(), bundle.m.data(),
              bundle.n.data(), bundle.alive.data());
    const double* __restrict wl = k.wl;
    const double first = wl[0];
    const std::size_t count = k.size;
    std::int64_t differ = 0;
    #pragma GCC ivdep
    for (std::size_t j = 1; j < count; ++j) differ |= static_cast<std::int64_t>(!(wl[j] == first));
    ws.one_wavelength[k.index] = differ == 0;
}

// The block's rays as they left surface i - 1, rebuilt from its hits: the
// redirect and transfer redone exactly as the trace made them.
void reload_after(const SurfaceStep& previous, const SurfaceHits& hits, Workspace& ws, Block& k, Scratch& w) {
    load_rays(ws, k, w, hits.x.data(), hits.y.data(), hits.z.data(), hits.l.data(), hits.m.data(), hits.n.data(),
              hits.alive.data());
    leave(previous, ws, k, w, false);
}

// Sizes a large array, on fresh memory backed by huge pages where the
// system offers them when it needs new memory: a million-ray trace writes
// hundreds of megabytes of hits, and faulting them in 4 KiB pages costs more
// than the trace itself. Every array has room for whole groups of lanes.
template <class T>
void size_array(HitArray<T>& v, std::size_t count) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (!v.size_for_overwrite(count, round_up(count, kLanes))) return;
    const std::size_t bytes = v.room() * sizeof(T);
    if (bytes < 2 * kHuge) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// A large trace into a fresh result allocates hundreds of megabytes of hit
// arrays. By default the C allocator maps arrays that large afresh and gives
// the memory back to the system when they are freed, so every such trace
// waits for the system to fault in and clear each page again (several times
// the trace itself). From the first large trace on, the allocator keeps
// freed memory mapped (arrays up to 32 MB come from its heap, which it no
// longer trims below 1 GB), so the next result reuses the pages already in
// place. The process keeps at most the memory its largest traces used.
void keep_hit_memory_mapped() {
#if defined(__GLIBC__)
    static const bool once = [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        return true;
    }();
    (void)once;
#endif
}

// Results of this many bytes of hits or fewer take one allocation for
// all their arrays (reused from the last such result where it fits);
// larger ones one allocation per array.
constexpr std::size_t kOneStoreBytes = HitStore::kKeptBytes;

// Every hits array of every surface to the bundle's length, each with room
// for whole groups of lanes. A result kept from an earlier trace keeps the
// memory it has while that is large enough. For large bundles the arrays
// are sized on the pool's threads.
void size_hits(TraceResult& result, std::size_t surfaces, std::size_t rays, bool parallel) {
    result.resize(surfaces);
    const std::size_t room = round_up(rays, kLanes);
    if (surfaces * SurfaceHits::bytes_in_store(room) <= kOneStoreBytes) {
        if (std::all_of(result.begin(), result.end(), [&](const SurfaceHits& h) { return h.has_room(room); })) {
            for (SurfaceHits& h : result) h.resize_within(rays);
            return;
        }
        SurfaceHits::lie_in_one_store(result, rays, room);
        return;
    }
    if (rays >= kStreamedHits) keep_hit_memory_mapped();
    auto one = [&](std::size_t a) {
        SurfaceHits& h = result[a / 7];
        switch (a % 7) {
        case 0: size_array(h.x, rays); break;
        case 1: size_array(h.y, rays); break;
        case 2: size_array(h.z, rays); break;
        case 3: size_array(h.l, rays); break;
        case 4: size_array(h.m, rays); break;
        case 5: size_array(h.n, rays); break;
        default: size_array(h.alive, rays); break;
        }
    };
    if (parallel) {
        tbb::parallel_for(std::size_t{0}, surfaces * 7, one);
    } else {
        for (std::size_t a = 0; a < surfaces * 7; ++a) one(a);
    }
    for (SurfaceHits& h : result) h.drop_unused_store();
}

// Runs fn(block index) over all blocks, serially or on the thread pool.
template <class Fn>
void for_blocks(std::size_t count, bool parallel, Fn&& fn) {
    if (!parallel) {
        for (std::size_t b = 0; b < count; ++b) fn(b);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 4),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t b = r.begin(); b != r.end(); ++b) fn(b);
                      });
}

// Surface by surface from surface `first` on, the whole bundle's state held
// between the sweeps; the hits of the surfaces before `first` are already
// recorded.
void trace_by_surfaces(const RayBundle& bundle, Workspace& ws, std::size_t first, bool parallel,
                       TraceResult& result) {
    const std::size_t surfaces = ws.steps.size();
    const std::size_t rays = bundle.size();
    const std::size_t block_count = ws.passes.size();
    ws.hold_state(round_up(rays, kLanes));
    auto block = [&](std::size_t b) { return block_of(ws, bundle, b, rays); };

    // Each block loaded, into surface `first` and iterated to its own
    // convergence.
    for_blocks(block_count, parallel, [&](std::size_t b) {
        Scratch& w = thread_scratch();
        Block k = block(b);
        if (first == 0) load_block(ws, bundle, k, w);
        else reload_after(ws.steps[first - 1], result[first - 1], ws, k, w);
        begin_surface(ws.steps[first], ws, k, w);
    });

    for (std::size_t i = first; i < surfaces; ++i) {
        const SurfaceStep& step = ws.steps[i];

        // Bring every block to the bundle's pass count: the first pass in
        // which every block is converged.
        int common = 0;
        for (std::size_t b = 0; b < block_count; ++b) common = std::max(common, ws.passes[b]);
        for (;;) {
            for_blocks(block_count, parallel, [&](std::size_t b) {
                if (ws.passes[b] >= common) return;
                Scratch& w = thread_scratch();
                const Block k = block(b);
                widen_live(k, w);
                bool done = false;
                while (ws.passes[b] < common) {
                    done = newton_pass(step, k, w.live, w);
                    ++ws.passes[b];
                }
                ws.converged[b] = done;
            });
            const bool all = std::all_of(ws.converged.begin(), ws.converged.end(), [](std::uint8_t c) { return c != 0; });
            if (all || common >= kMaxNewtonPasses) break;
            ++common;
        }

        // Land on surface i, record it, leave it; then into surface i + 1.
        SurfaceHits& hits = result[i];
        const SurfaceStep* next = i + 1 < surfaces ? &ws.steps[i + 1] : nullptr;
        for_blocks(block_count, parallel, [&](std::size_t b) {
            Scratch& w = thread_scratch();
            Block k = block(b);
            finish_surface(step, ws, k, w, &hits);
            if (next) begin_surface(*next, ws, k, w);
        });
    }
}

// Newton passes for a block traced through every surface at once: at least
// `min_passes`, then on until a pass finds the block converged (at most 20).
PassRecord newton_at_least(const SurfaceStep& s, const Block& k, Scratch& w, int min_passes) {
    PassRecord r;
    if (k.live_begin >= k.live_end) {  // no live rays: agrees with any pass count
        r.converged = ~std::uint32_t{0};
        return r;
    }
    int p = 0;
    while (p < kMaxNewtonPasses) {
        const bool done = newton_pass(s, k, w.live, w);
        ++p;
        if (done) {
            r.converged |= std::uint32_t{1} << p;
            if (r.first == 0) r.first = static_cast<std::uint8_t>(p);
            if (p >= min_passes) break;
        }
    }
    if (r.first == 0) r.first = static_cast<std::uint8_t>(p);
    r.made = static_cast<std::uint8_t>(p);
    return r;
}

// One block through every surface while its state stays in cache, making
// min_passes[i] Newton passes or more on surface i; its hits go into
// `result` when given, its pass records into records[0 .. surfaces).
void trace_block_through(const RayBundle& bundle, Workspace& ws, std::size_t b, const int* min_passes,
                         TraceResult* result, PassRecord* records) {
    Scratch& w = thread_scratch();
    Block k = block_in_scratch(ws, bundle, b, bundle.size(), w);
    load_block(ws, bundle, k, w);
    for (std::size_t i = 0; i < ws.steps.size(); ++i) {
        const SurfaceStep& step = ws.steps[i];
        enter_surface(step, k);
        widen_live(k, w);
        meet_surface(step, k, w);
        // A closed-form surface makes no passes and agrees with any count.
        records[i] = closed_form(step.kind) ? PassRecord{0, 0, ~std::uint32_t{0}}
                                            : newton_at_least(step, k, w, min_passes[i]);
        finish_surface(step, ws, k, w, result ? &(*result)[i] : nullptr);
    }
}

// One block of a lens met in closed form throughout, through every surface:
// each surface without decenter or tilt in cross_in_one, the others, and
// any crossing it hands back, by the general steps. The block's rays are
// read from the bundle itself when they fill its lanes; in a large trace
// the next block's rays are asked for ahead, to arrive while this block is
// traced.
void trace_block_closed(const RayBundle& bundle, Workspace& ws, std::size_t b, bool parallel, TraceResult& result) {
    Scratch& w = thread_scratch();
    const std::size_t rays = bundle.size();
    const std::size_t begin = b * kBlock;
    const std::size_t size = std::min(kBlock, rays - begin);
    const std::size_t padded = round_up(size, kLanes);

    // The block's rays as the first crossing reads them: the bundle's own
    // arrays when the block fills its lanes, else a copy in the scratch
    // (padding rays dead). The alive flags are widened in the scratch.
    int from = 0;
    bool in_bundle = size == padded;
    // A large trace on the thread pool is bound by the memory's bandwidth:
    // its hits are streamed past the caches, which spares the memory reading
    // every line before it is overwritten. On one thread it is bound by the
    // time each line takes to arrive: its hits are stored as usual, and the
    // lines of the next block's record are asked for ahead.
    const bool large = rays >= kStreamedHits;
    const bool stream = large && parallel;
    const bool next_full = begin + 2 * kBlock <= rays;
    if (large && next_full) {
        const std::size_t next = begin + kBlock;
        for (const auto* row : {&bundle.x, &bundle.y, &bundle.z, &bundle.l, &bundle.m, &bundle.n, &bundle.wavelength}) {
            prefetch_lines(row->data() + next, kBlock);
        }
        prefetch_lines(bundle.alive.data() + next, kBlock);
    }
    const double* bundle_rows[6] = {bundle.x.data() + begin, bundle.y.data() + begin, bundle.z.data() + begin,
                                    bundle.l.data() + begin, bundle.m.data() + begin, bundle.n.data() + begin};
    {
        if (!in_bundle) {
            for (int r = 0; r < 6; ++r) {
                double* row = w.ray[0] + r * kBlock;
                std::copy_n(bundle_rows[r], size, row);
                std::fill(row + size, row + padded, r == 5 ? 1.0 : 0.0);
            }
        }
        const std::uint8_t* __restrict a = bundle.alive.data() + begin;
        std::int64_t* __restrict on = w.ray_on[0];
#pragma GCC ivdep
        for (std::size_t j = 0; j < size; ++j) on[j] = a[j];
        std::fill(on + size, on + padded, 0);
    }

    // One wavelength in the block: one index ratio per surface.
    const double* __restrict wl = bundle.wavelength.data() + begin;
    std::int64_t differ = 0;
#pragma GCC ivdep
    for (std::size_t j = 1; j < size; ++j) differ |= static_cast<std::int64_t>(!(wl[j] == wl[0]));
    const bool one_wavelength = differ == 0;
    ws.one_wavelength[b] = one_wavelength;

    // The live rays stand on the first vertex plane (as the pupil bundles do).
    std::int64_t off_plane = 0;
    {
        const double* __restrict z = in_bundle ? bundle_rows[2] : w.ray[0] + 2 * kBlock;
        const std::int64_t* __restrict on = w.ray_on[0];
#pragma GCC ivdep
        for (std::size_t j = 0; j < padded; ++j) off_plane |= static_cast<std::int64_t>((on[j] != 0) & (z[j] != 0.0));
    }
    bool on_plane = off_plane == 0;

    Block k{};
    k.index = b;
    k.begin = begin;
    k.size = size;
    k.padded = padded;
    k.wl = wl;
    k.stream = large;

    for (std::size_t i = 0; i < ws.steps.size(); ++i) {
        const SurfaceStep& step = ws.steps[i];
        SurfaceHits& hits = result[i];
        RayRows in;
        for (int r = 0; r < 6; ++r) in.row[r] = in_bundle ? bundle_rows[r] : w.ray[from] + r * kBlock;
        in.on = w.ray_on[from];
        if (closed_form(step.kind) && !step.moves) {
            const bool mirror = step.props->is_mirror;
            double mu_all = 1.0;
            if (!mirror && !step.is_last) {
                if (one_wavelength) {
                    mu_all = index_ratio(step, wl[0]);
                } else {
                    Block all = k;
                    all.live_begin = 0;
                    all.live_end = padded;
                    index_ratios(step, false, all, w);
                }
            }
            // The hits go straight into the result's arrays (they have room
            // for whole lane groups), streamed past the caches in a large
            // trace (its arrays start on cache lines, and so does every
            // block).
            const HitRows to{{hits.x.data() + begin, hits.y.data() + begin, hits.z.data() + begin,
                              hits.l.data() + begin, hits.m.data() + begin, hits.n.data() + begin}};
            bool streamed = stream;
            for (double* row : to.row) streamed = streamed && (reinterpret_cast<std::uintptr_t>(row) & 63) == 0;
            NextHits next_hits;
            const NextHits* ahead = nullptr;
            if (large && !stream && next_full) {
                for (int r = 0; r < 6; ++r) next_hits.row[r] = to.row[r] + kBlock;
                next_hits.alive = hits.alive.data() + begin + kBlock;
                ahead = &next_hits;
            }
            bool crossed = false;
            switch (step.kind) {
            case ShapeKind::plane:
                crossed = mirror ? cross_in_one_as<ShapeKind::plane, true>(step, on_plane, one_wavelength, w, in, 1 - from, to, streamed, ahead, mu_all, padded)
                                 : cross_in_one_as<ShapeKind::plane, false>(step, on_plane, one_wavelength, w, in, 1 - from, to, streamed, ahead, mu_all, padded);
                break;
            case ShapeKind::sphere:
                crossed = mirror ? cross_in_one_as<ShapeKind::sphere, true>(step, on_plane, one_wavelength, w, in, 1 - from, to, streamed, ahead, mu_all, padded)
                                 : cross_in_one_as<ShapeKind::sphere, false>(step, on_plane, one_wavelength, w, in, 1 - from, to, streamed, ahead, mu_all, padded);
                break;
            default:
                crossed = mirror ? cross_in_one_as<ShapeKind::conic, true>(step, on_plane, one_wavelength, w, in, 1 - from, to, streamed, ahead, mu_all, padded)
                                 : cross_in_one_as<ShapeKind::conic, false>(step, on_plane, one_wavelength, w, in, 1 - from, to, streamed, ahead, mu_all, padded);
                break;
            }
            if (crossed) {
                const std::int64_t* __restrict from_on = w.hit_on;
                std::uint8_t* __restrict to = hits.alive.data() + begin;
#pragma GCC ivdep
                for (std::size_t j = 0; j < size; ++j) to[j] = static_cast<std::uint8_t>(from_on[j]);
                if (step.is_last) {
#if defined(__SSE2__)
                    if (stream) _mm_sfence();  // the streamed stores complete before the block is handed on
#endif
                    return;
                }
                from = 1 - from;
                in_bundle = false;
                on_plane = true;
                continue;
            }
        }

        // The general steps, on the block's state in the scratch (after any
        // streamed stores of the crossing handed back have completed).
#if defined(__SSE2__)
        if (stream) _mm_sfence();
#endif
        {
            double* rows[6] = {w.x, w.y, w.z, w.l, w.m, w.n};
            for (int r = 0; r < 6; ++r) std::copy_n(in.row[r], padded, rows[r]);
            const std::int64_t* __restrict on = w.ray_on[from];
            std::uint8_t* __restrict to = w.alive;
#pragma GCC ivdep
            for (std::size_t j = 0; j < padded; ++j) to[j] = static_cast<std::uint8_t>(on[j]);
        }
        k.x = w.x;
        k.y = w.y;
        k.z = w.z;
        k.l = w.l;
        k.m = w.m;
        k.n = w.n;
        k.t = w.t;
        k.alive = w.alive;
        widen_live(k, w);
        find_live_range(ws, k, w.live);
        enter_surface(step, k);
        widen_live(k, w);
        meet_surface(step, k, w);
        finish_surface(step, ws, k, w, &hits);
        if (step.is_last) return;
        {
            double* st = w.ray[from];
            const double* rows[6] = {w.x, w.y, w.z, w.l, w.m, w.n};
            for (int r = 0; r < 6; ++r) std::copy_n(rows[r], padded, st + r * kBlock);
            const std::uint8_t* __restrict a = w.alive;
            std::int64_t* __restrict on = w.ray_on[from];
#pragma GCC ivdep
            for (std::size_t j = 0; j < padded; ++j) on[j] = a[j];
        }
        in_bundle = false;
        on_plane = true;
    }
}

// The first surface on which the blocks' passes differ from the whole-bundle
// rule (passes repeat until one pass finds every live ray converged, at most
// 20), or the number of surfaces when they all agree.
std::size_t first_disagreement(const Workspace& ws, std::size_t block_count) {
    const std::size_t surfaces = ws.steps.size();
    for (std::size_t i = 0; i < surfaces; ++i) {
        int need = 0, made = -1;
        std::uint32_t all = ~std::uint32_t{0};
        bool same = true;
        for (std::size_t b = 0; b < block_count; ++b) {
            const PassRecord& r = ws.records[b * surfaces + i];
            if (r.first == 0) continue;
            need = std::max(need, static_cast<int>(r.first));
            all &= r.converged;
            if (made < 0) made = r.made;
            same &= r.made == made;
        }
        if (made < 0) continue;  // no live ray anywhere
        if (!same) return i;
        int bundle_passes = kMaxNewtonPasses;
        for (int p = need; p <= made; ++p) {
            if ((all >> p) & 1u) {
                bundle_passes = p;
                break;
            }
        }
        if (bundle_passes != made) return i;
    }
    return surfaces;
}

// Bundles of this many blocks or more are traced block by block through
// every surface at once, each block's state staying in cache. The pass count
// of each surface is taken from a sample of the blocks (one in kSampleEvery)
// traced first; every block then makes at least that many passes and
// records what it found. Where the records show that some surface's count
// differs from the whole-bundle rule, the trace from that surface on is
// redone surface by surface, so the result is always the rule's.
constexpr std::size_t kThroughBlocks = 64;
constexpr std::size_t kSampleEvery = 16;

void trace_into(const System& system, const RayBundle& bundle, bool parallel, bool newton_only,
                TraceResult& result) {
    const std::size_t surfaces = std::min(system.shapes.size(), system.props.size());
    const std::size_t rays = bundle.size();
    size_hits(result, surfaces, rays, parallel);
    if (surfaces == 0 || rays == 0) return;

    WorkspaceLease lease;
    Workspace& ws = *lease;
    const std::size_t block_count = (rays + kBlock - 1) / kBlock;
    ws.prepare(block_count);
    ws.steps.clear();
    for (std::size_t i = 0; i < surfaces; ++i) ws.steps.push_back(make_step(system, i, newton_only));

    // Every surface met in closed form: the rays do not depend on each
    // other, and every block goes through every surface at once.
    if (std::all_of(ws.steps.begin(), ws.steps.end(), [](const SurfaceStep& s) { return closed_form(s.kind); })) {
        for_blocks(block_count, parallel, [&](std::size_t b) { trace_block_closed(bundle, ws, b, parallel, result); });
        return;
    }
    if (block_count < kThroughBlocks) {
        trace_by_surfaces(bundle, ws, 0, parallel, result);
        return;
    }

    // The sample: the passes its blocks need on each surface.
    const std::size_t samples = block_count / kSampleEvery;
    ws.records.assign(std::max(samples, block_count) * surfaces, PassRecord{});
    ws.guess.assign(surfaces, 0);
    for_blocks(samples, parallel, [&](std::size_t j) {
        trace_block_through(bundle, ws, j * kSampleEvery + kSampleEvery / 2, ws.guess.data(), nullptr,
                            ws.records.data() + j * surfaces);
    });
    #pragma GCC ivdep
    for (std::size_t j = 0; j < samples; ++j) {
        for (std::size_t i = 0; i < surfaces; ++i) {
            ws.guess[i] = std::max(ws.guess[i], static_cast<int>(ws.records[j * surfaces + i].first));
        }
    }

    // Every block through every surface, then the check of the pass counts.
    for_blocks(block_count, parallel, [&](std::size_t b) {
        trace_block_through(bundle, ws, b, ws.guess.data(), &result, ws.records.data() + b * surfaces);
    });
    const std::size_t redo = first_disagreement(ws, block_count);
    if (redo < surfaces) trace_by_surfaces(bundle, ws, redo, parallel, result);
}

}  // namespace

void trace_system(const System& system, const RayBundle& bundle, TraceResult& out) {
    trace_into(system, bundle, bundle.size() >= kParallelTraceThreshold, false, out);
}

void trace_system_serial(const System& system, const RayBundle& bundle, TraceResult& out) {
    trace_into(system, bundle, false, false, out);
}

void trace_system_parallel(const System& system, const RayBundle& bundle, TraceResult& out) {
    trace_into(system, bundle, true, false, out);
}

TraceResult trace_system_serial(const System& system, const RayBundle& bundle) {
    TraceResult result;
    trace_into(system, bundle, false, false, result);
    return result;
}

TraceResult trace_system_parallel(const System& system, const RayBundle& bundle) {
    TraceResult result;
    trace_into(system, bundle, true, false, result);
    return result;
}

TraceResult trace_system_newton(const System& system, const RayBundle& bundle) {
    TraceResult result;
    trace_into(system, bundle, false, true, result);
    return result;
}

TraceResult trace_system(const System& system, const RayBundle& bundle) {
    TraceResult result;
    trace_system(system, bundle, result);
    return result;
}

}  // namespace app_lib::prismor
