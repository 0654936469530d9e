// Sequential real-ray trace over a struct-of-arrays bundle.
//
// Rays are worked in blocks of kBlock so that every per-surface step runs on
// data in cache, one vectorized loop per step. The only coupling between
// rays is the Newton pass count of a surface: passes repeat until one pass
// finds every live ray of the whole bundle converged. Each block first
// iterates to its own convergence; the blocks are then brought to the
// bundle's common pass count (the largest of theirs, raised further should a
// block fail to stay converged), which gives every ray exactly the passes of
// a whole-bundle iteration. The serial and parallel paths run the same block
// code, so their results are identical.
#include "prismor/trace.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include <sys/mman.h>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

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

namespace {

constexpr std::size_t kBlock = 256;
constexpr int kMaxNewtonPasses = 20;
constexpr double kSagStep = 1e-4;          // central-difference step, mm
constexpr double kNewtonTolerance = 1e-10; // |t_new - t|
constexpr double kHitTolerance = 1e-4;     // |z + t n - sag| at acceptance, mm
constexpr double kClipMargin = 0.001;      // added to the semi-diameter, mm

// Per-thread scratch for one block.
struct Scratch {
    alignas(64) std::array<double, kBlock> X, Y, Xp, Xm, Yp, Ym;
    alignas(64) std::array<double, kBlock> s0, sxp, sxm, syp, sym;
    alignas(64) std::array<double, kBlock> n_before, n_after;
    // The block's alive flags widened to the width of a double, so that the
    // loops mixing flags and doubles vectorize.
    alignas(64) std::array<std::int64_t, kBlock> live;
};

// The bundle's working state, whole-bundle arrays.
struct State {
    std::vector<double> x, y, z, l, m, n, wl, t;
    std::vector<double> Nx, Ny, Nz;  // surface normals at the hits
    std::vector<std::uint8_t> alive;
};

struct Block {
    std::size_t begin;
    std::size_t size;
};

// One surface's fixed data for the block steps.
struct SurfaceStep {
    const Surface* shape;
    const SurfaceProps* props;
    std::size_t index;
    bool is_last;
    bool moves;         // decenter or tilt present
    bool clips;         // aperture-tested
    double clip_r2;     // (semi_diameter + margin)^2
    double cos_a, sin_a, cos_b, sin_b;
};

SurfaceStep make_step(const System& system, std::size_t i) {
    const SurfaceProps& p = system.props[i];
    SurfaceStep s{};
    s.shape = system.shapes[i].get();
    s.props = &p;
    s.index = i;
    s.is_last = i + 1 == system.props.size();
    s.moves = p.decenter_x != 0.0 || p.decenter_y != 0.0 || p.tilt_x != 0.0 || p.tilt_y != 0.0;
    s.clips = !s.is_last && p.semi_diameter > 0.0 && !p.is_stop;
    const double r = p.semi_diameter + kClipMargin;
    s.clip_r2 = r * r;
    s.cos_a = std::cos(p.tilt_x);
    s.sin_a = std::sin(p.tilt_x);
    s.cos_b = std::cos(p.tilt_y);
    s.sin_b = std::sin(p.tilt_y);
    return s;
}

// Step 1 (into the surface's frame: decenter, then tilt about x, then about
// y) and step 2 (the Newton start t = -z/n).
void enter_surface(const SurfaceStep& s, State& st, Block b) {
    double* __restrict x = st.x.data() + b.begin;
    double* __restrict y = st.y.data() + b.begin;
    double* __restrict z = st.z.data() + b.begin;
    double* __restrict l = st.l.data() + b.begin;
    double* __restrict m = st.m.data() + b.begin;
    double* __restrict n = st.n.data() + b.begin;
    double* __restrict t = st.t.data() + b.begin;
    const std::uint8_t* __restrict alive = st.alive.data() + b.begin;
    if (s.moves) {
        const SurfaceProps& p = *s.props;
        for (std::size_t j = 0; j < b.size; ++j) {
            if (!alive[j]) continue;
            x[j] -= p.decenter_x;
            y[j] -= p.decenter_y;
            if (p.tilt_x != 0.0) {
                const double y1 = y[j] * s.cos_a + z[j] * s.sin_a;
                const double z1 = z[j] * s.cos_a - y[j] * s.sin_a;
                const double m1 = m[j] * s.cos_a + n[j] * s.sin_a;
                const double n1 = n[j] * s.cos_a - m[j] * s.sin_a;
                y[j] = y1, z[j] = z1, m[j] = m1, n[j] = n1;
            }
            if (p.tilt_y != 0.0) {
                const double x1 = x[j] * s.cos_b - z[j] * s.sin_b;
                const double z1 = x[j] * s.sin_b + z[j] * s.cos_b;
                const double l1 = l[j] * s.cos_b - n[j] * s.sin_b;
                const double n1 = l[j] * s.sin_b + n[j] * s.cos_b;
                x[j] = x1, z[j] = z1, l[j] = l1, n[j] = n1;
            }
        }
    }
    for (std::size_t j = 0; j < b.size; ++j) {
        const double nj = std::fabs(n[j]) < 1e-15 ? 1e-15 : n[j];
        t[j] = -z[j] / nj;
    }
}

// One Newton pass on the ray parameter over the block's live rays, with
// central-difference sag slopes. Returns true when every live ray converged.
bool newton_pass(const Surface& shape, State& st, Block b, Scratch& w) {
    const double* __restrict x = st.x.data() + b.begin;
    const double* __restrict y = st.y.data() + b.begin;
    const double* __restrict z = st.z.data() + b.begin;
    const double* __restrict l = st.l.data() + b.begin;
    const double* __restrict m = st.m.data() + b.begin;
    const double* __restrict n = st.n.data() + b.begin;
    double* __restrict t = st.t.data() + b.begin;
    const std::uint8_t* __restrict alive = st.alive.data() + b.begin;
    const std::size_t k = b.size;

    double* __restrict X = w.X.data();
    double* __restrict Y = w.Y.data();
    double* __restrict Xp = w.Xp.data();
    double* __restrict Xm = w.Xm.data();
    double* __restrict Yp = w.Yp.data();
    double* __restrict Ym = w.Ym.data();
    for (std::size_t j = 0; j < k; ++j) {
        X[j] = x[j] + t[j] * l[j];
        Y[j] = y[j] + t[j] * m[j];
        Xp[j] = X[j] + kSagStep;
        Xm[j] = X[j] - kSagStep;
        Yp[j] = Y[j] + kSagStep;
        Ym[j] = Y[j] - kSagStep;
    }
    const std::span<const double> cX(X, k), cY(Y, k);
    shape.sag_batch(cX, cY, std::span<double>(w.s0.data(), k));
    shape.sag_batch(std::span<const double>(Xp, k), cY, std::span<double>(w.sxp.data(), k));
    shape.sag_batch(std::span<const double>(Xm, k), cY, std::span<double>(w.sxm.data(), k));
    shape.sag_batch(cX, std::span<const double>(Yp, k), std::span<double>(w.syp.data(), k));
    shape.sag_batch(cX, std::span<const double>(Ym, k), std::span<double>(w.sym.data(), k));

    const double* __restrict s0 = w.s0.data();
    const double* __restrict sxp = w.sxp.data();
    const double* __restrict sxm = w.sxm.data();
    const double* __restrict syp = w.syp.data();
    const double* __restrict sym = w.sym.data();
    unsigned unconverged = 0;
    for (std::size_t j = 0; j < k; ++j) {
        const double sx = (sxp[j] - sxm[j]) / (2.0 * kSagStep);
        const double sy = (syp[j] - sym[j]) / (2.0 * kSagStep);
        const double F = z[j] + t[j] * n[j] - s0[j];
        const double D0 = n[j] - (l[j] * sx + m[j] * sy);
        const double D = std::fabs(D0) < 1e-12 ? 1e-12 : D0;
        const double t_new = t[j] - F / D;
        // A step that is not a number counts as converged.
        const bool converged = !(std::fabs(t_new - t[j]) > kNewtonTolerance);
        const bool live = alive[j] != 0;
        t[j] = live ? t_new : t[j];
        unconverged |= static_cast<unsigned>(live && !converged);
    }
    return unconverged == 0;
}

// Index of the medium after surface i for the block's rays; one evaluation
// when the block holds a single wavelength.
void block_indices(const PackedSurfaces& packed, std::size_t i, const double* wl, std::size_t k,
                   double* out) {
    bool single = true;
    for (std::size_t j = 1; j < k; ++j) single &= wl[j] == wl[0];
    if (single && k > 0) {
        double n0 = 1.0;
        packed.refractive_index_batch(i, std::span<const double>(wl, 1), std::span<double>(&n0, 1));
        std::fill(out, out + k, n0);
    } else {
        packed.refractive_index_batch(i, std::span<const double>(wl, k), std::span<double>(out, k));
    }
}

// Law of reflection: d' = d - 2 (d.N) N, for every ray.
[[gnu::noinline]] void reflect(double* __restrict l, double* __restrict m, double* __restrict n, const double* __restrict Nx,
             const double* __restrict Ny, const double* __restrict Nz, std::size_t k) {
    for (std::size_t j = 0; j < k; ++j) {
        const double d = l[j] * Nx[j] + m[j] * Ny[j] + n[j] * Nz[j];
        l[j] -= 2.0 * d * Nx[j];
        m[j] -= 2.0 * d * Ny[j];
        n[j] -= 2.0 * d * Nz[j];
    }
}

// Snell's law in vector form for the live rays: d' = mu d + (sigma sqrt(k) -
// mu cos I) N normalised, mu = n_before / n_after, sigma the sign of cos I;
// k = 1 - mu^2 (1 - cos^2 I) < 0 is total internal reflection (ray lost).
[[gnu::noinline]] void refract(double* __restrict l, double* __restrict m, double* __restrict n, const double* __restrict Nx,
             const double* __restrict Ny, const double* __restrict Nz, const double* __restrict nb,
             const double* __restrict na, std::int64_t* __restrict live, std::size_t k) {
    for (std::size_t j = 0; j < k; ++j) {
        const double cos_i = l[j] * Nx[j] + m[j] * Ny[j] + n[j] * Nz[j];
        const double mu = nb[j] / na[j];
        const double kk = 1.0 - mu * mu * (1.0 - cos_i * cos_i);
        const bool tir = kk < 0.0;
        const double sigma = cos_i >= 0.0 ? 1.0 : -1.0;
        const double g = sigma * std::sqrt(tir ? 0.0 : kk) - mu * cos_i;
        const double l1 = mu * l[j] + g * Nx[j];
        const double m1 = mu * m[j] + g * Ny[j];
        const double n1 = mu * n[j] + g * Nz[j];
        const double len = std::sqrt(l1 * l1 + m1 * m1 + n1 * n1);
        const bool bend = live[j] != 0 && !tir;
        l[j] = bend ? l1 / len : l[j];
        m[j] = bend ? m1 / len : m[j];
        n[j] = bend ? n1 / len : n[j];
        live[j] = bend ? 1 : 0;
    }
}

// Transfer of the live rays to the next vertex plane z = thickness (then
// z = 0 in the next frame): tau = (thickness - z) / n.
[[gnu::noinline]] void transfer(double* __restrict x, double* __restrict y, double* __restrict z, const double* __restrict l,
              const double* __restrict m, const double* __restrict n, const std::int64_t* __restrict live,
              double thickness, std::size_t k) {
    for (std::size_t j = 0; j < k; ++j) {
        const double nj = std::fabs(n[j]) < 1e-10 ? 1e-10 : n[j];
        const double tau = (thickness - z[j]) / nj;
        const bool on = live[j] != 0;
        x[j] = on ? x[j] + tau * l[j] : x[j];
        y[j] = on ? y[j] + tau * m[j] : y[j];
        z[j] = on ? 0.0 : z[j];
    }
}

// Steps 4 to 6: acceptance, advance, normals (into the state's normal
// arrays, for the redirect after the hits are recorded).
void land_on_surface(const SurfaceStep& s, State& st, Block b, Scratch& w) {
    double* __restrict x = st.x.data() + b.begin;
    double* __restrict y = st.y.data() + b.begin;
    double* __restrict z = st.z.data() + b.begin;
    double* __restrict l = st.l.data() + b.begin;
    double* __restrict m = st.m.data() + b.begin;
    double* __restrict n = st.n.data() + b.begin;
    const double* __restrict t = st.t.data() + b.begin;
    std::uint8_t* __restrict alive = st.alive.data() + b.begin;
    const std::size_t k = b.size;
    double* __restrict X = w.X.data();
    double* __restrict Y = w.Y.data();
    double* __restrict sag = w.s0.data();

    // 4. Acceptance: finite t, on the surface, inside the clear aperture.
    for (std::size_t j = 0; j < k; ++j) {
        X[j] = x[j] + t[j] * l[j];
        Y[j] = y[j] + t[j] * m[j];
    }
    s.shape->sag_batch(std::span<const double>(X, k), std::span<const double>(Y, k),
                       std::span<double>(sag, k));
    std::int64_t* __restrict live = w.live.data();
    for (std::size_t j = 0; j < k; ++j) live[j] = alive[j];
    const bool clips = s.clips;
    const double clip_r2 = s.clip_r2;
    for (std::size_t j = 0; j < k; ++j) {
        const bool finite = std::isfinite(t[j]);
        const bool on_surface = !(std::fabs(z[j] + t[j] * n[j] - sag[j]) > kHitTolerance);
        const bool inside = !clips || !(X[j] * X[j] + Y[j] * Y[j] > clip_r2);
        live[j] = (live[j] != 0 && finite && on_surface && inside) ? 1 : 0;
    }
    for (std::size_t j = 0; j < k; ++j) alive[j] = static_cast<std::uint8_t>(live[j]);

    // 5. Advance to the intersection.
    for (std::size_t j = 0; j < k; ++j) {
        x[j] += t[j] * l[j];
        y[j] += t[j] * m[j];
        z[j] += t[j] * n[j];
    }

    // 6. Normals.
    // The rays end on the image surface: no redirect, no normals.
    if (s.is_last) return;
    s.shape->normal_batch(std::span<const double>(x, k), std::span<const double>(y, k),
                          std::span<double>(st.Nx.data() + b.begin, k), std::span<double>(st.Ny.data() + b.begin, k),
                          std::span<double>(st.Nz.data() + b.begin, k));
}

// Steps 8 to 10: redirect, back out of the frame, transfer to the next
// vertex plane.
void leave_surface(const SurfaceStep& s, const PackedSurfaces& packed, State& st, Block b, Scratch& w) {
    double* __restrict x = st.x.data() + b.begin;
    double* __restrict y = st.y.data() + b.begin;
    double* __restrict z = st.z.data() + b.begin;
    double* __restrict l = st.l.data() + b.begin;
    double* __restrict m = st.m.data() + b.begin;
    double* __restrict n = st.n.data() + b.begin;
    const double* __restrict wl = st.wl.data() + b.begin;
    std::uint8_t* __restrict alive = st.alive.data() + b.begin;
    const std::size_t k = b.size;
    const double* __restrict Nx = st.Nx.data() + b.begin;
    const double* __restrict Ny = st.Ny.data() + b.begin;
    const double* __restrict Nz = st.Nz.data() + b.begin;
    std::int64_t* __restrict live = w.live.data();
    for (std::size_t j = 0; j < k; ++j) live[j] = alive[j];

    // 8. Redirect.
    if (s.props->is_mirror) {
        reflect(l, m, n, Nx, Ny, Nz, k);
    } else if (!s.is_last) {
        double* __restrict nb = w.n_before.data();
        double* __restrict na = w.n_after.data();
        if (s.index == 0) std::fill(nb, nb + k, 1.0);
        else block_indices(packed, s.index - 1, wl, k, nb);
        block_indices(packed, s.index, wl, k, na);
        refract(l, m, n, Nx, Ny, Nz, nb, na, live, k);
        for (std::size_t j = 0; j < k; ++j) alive[j] = static_cast<std::uint8_t>(live[j]);
    }

    // 9. Back out of the frame, in the reverse order.
    if (s.moves) {
        const SurfaceProps& p = *s.props;
        for (std::size_t j = 0; j < k; ++j) {
            if (!live[j]) continue;
            if (p.tilt_y != 0.0) {
                const double x1 = x[j] * s.cos_b + z[j] * s.sin_b;
                const double z1 = z[j] * s.cos_b - x[j] * s.sin_b;
                const double l1 = l[j] * s.cos_b + n[j] * s.sin_b;
                const double n1 = n[j] * s.cos_b - l[j] * s.sin_b;
                x[j] = x1, z[j] = z1, l[j] = l1, n[j] = n1;
            }
            if (p.tilt_x != 0.0) {
                const double y1 = y[j] * s.cos_a - z[j] * s.sin_a;
                const double z1 = y[j] * s.sin_a + z[j] * s.cos_a;
                const double m1 = m[j] * s.cos_a - n[j] * s.sin_a;
                const double n1 = m[j] * s.sin_a + n[j] * s.cos_a;
                y[j] = y1, z[j] = z1, m[j] = m1, n[j] = n1;
            }
            x[j] += p.decenter_x;
            y[j] += p.decenter_y;
        }
    }

    // 10. Transfer to the next vertex plane.
    if (!s.is_last) transfer(x, y, z, l, m, n, live, s.props->thickness, k);
}

// Sizes a large array on fresh memory backed by huge pages where the system
// offers them: a million-ray trace writes hundreds of megabytes of hits, and
// faulting them in 4 KiB pages costs more than the trace itself.
template <class T>
void size_large(std::vector<T>& v, std::size_t count) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    v.reserve(count);
    const std::size_t bytes = count * sizeof(T);
    if (bytes >= 2 * kHuge) {
        const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
        const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
        const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

template <class T>
void copy_large(std::vector<T>& v, const std::vector<T>& from) {
    size_large(v, from.size());
    v.assign(from.begin(), from.end());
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

TraceResult trace(const System& system, const RayBundle& bundle, bool parallel) {
    const std::size_t surfaces = std::min(system.shapes.size(), system.props.size());
    const std::size_t rays = bundle.size();
    TraceResult result(surfaces);
    if (surfaces == 0) return result;

    State st;
    copy_large(st.x, bundle.x);
    copy_large(st.y, bundle.y);
    copy_large(st.z, bundle.z);
    copy_large(st.l, bundle.l);
    copy_large(st.m, bundle.m);
    copy_large(st.n, bundle.n);
    copy_large(st.wl, bundle.wavelength);
    copy_large(st.alive, bundle.alive);
    for (auto* v : {&st.t, &st.Nx, &st.Ny, &st.Nz}) {
        size_large(*v, rays);
        v->resize(rays);
    }
    const PackedSurfaces packed = PackedSurfaces::from_props(system.props);

    const std::size_t block_count = (rays + kBlock - 1) / kBlock;
    auto block = [&](std::size_t b) {
        const std::size_t begin = b * kBlock;
        return Block{begin, std::min(kBlock, rays - begin)};
    };
    std::vector<int> passes(block_count, 0);
    std::vector<std::uint8_t> converged(block_count, 0);

    // One scratch per worker thread, allocated once per trace.
    std::unique_ptr<Scratch> serial_scratch;
    std::unique_ptr<tbb::enumerable_thread_specific<Scratch>> pool_scratch;
    if (parallel) pool_scratch = std::make_unique<tbb::enumerable_thread_specific<Scratch>>();
    else serial_scratch.reset(new Scratch);  // default-initialised: no zero fill
    auto scratch = [&]() -> Scratch& { return parallel ? pool_scratch->local() : *serial_scratch; };

    for (std::size_t i = 0; i < surfaces; ++i) {
        const SurfaceStep step = make_step(system, i);

        // Each block into the frame and iterated to its own convergence.
        for_blocks(block_count, parallel, [&](std::size_t b) {
            Scratch& w = scratch();
            const Block blk = block(b);
            enter_surface(step, st, blk);
            int p = 0;
            bool done = false;
            while (!done && p < kMaxNewtonPasses) {
                done = newton_pass(*step.shape, st, blk, w);
                ++p;
            }
            passes[b] = p;
            converged[b] = done;
        });

        // Bring every block to the bundle's pass count: the first pass in
        // which every block is converged.
        int common = 0;
        for (int p : passes) common = std::max(common, p);
        for (;;) {
            for_blocks(block_count, parallel, [&](std::size_t b) {
                if (passes[b] >= common) return;
                Scratch& w = scratch();
                const Block blk = block(b);
                bool done = false;
                while (passes[b] < common) {
                    done = newton_pass(*step.shape, st, blk, w);
                    ++passes[b];
                }
                converged[b] = done;
            });
            const bool all = std::all_of(converged.begin(), converged.end(), [](std::uint8_t c) { return c != 0; });
            if (all || common >= kMaxNewtonPasses) break;
            ++common;
        }

        for_blocks(block_count, parallel, [&](std::size_t b) { land_on_surface(step, st, block(b), scratch()); });

        // 7. Record the hits as they now stand.
        SurfaceHits& hits = result[i];
        copy_large(hits.x, st.x);
        copy_large(hits.y, st.y);
        copy_large(hits.z, st.z);
        copy_large(hits.l, st.l);
        copy_large(hits.m, st.m);
        copy_large(hits.n, st.n);
        copy_large(hits.alive, st.alive);

        if (!step.is_last) {
            for_blocks(block_count, parallel,
                       [&](std::size_t b) { leave_surface(step, packed, st, block(b), scratch()); });
        }
    }
    return result;
}

}  // namespace

TraceResult trace_system_serial(const System& system, const RayBundle& bundle) {
    return trace(system, bundle, false);
}

TraceResult trace_system_parallel(const System& system, const RayBundle& bundle) {
    return trace(system, bundle, true);
}

TraceResult trace_system(const System& system, const RayBundle& bundle) {
    return trace(system, bundle, bundle.size() >= kParallelTraceThreshold);
}

}  // namespace app_lib::prismor
