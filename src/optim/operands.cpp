/*
 * Evaluates merit operands for a lens given as surface rows. MeritEvaluation builds the optical
 * system on first use. plan marks which fields each pupil rule must trace, trace_fields traces
 * them, and per-field residuals, geometric radii and paraxial values are cached, so several
 * operands at one point share a single trace. merit sums each operand's weighted power of its
 * error; with no operands it is the RMS of every field's spot residuals. residuals yields, per
 * operand, entries whose squares sum to that operand's penalty, for the least-squares solver. A
 * lent MeritScratch carries the model, rays and traces from one point to the next; the free
 * functions at the end make one-shot evaluations.
 */
#include "optim/operands.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <sstream>
#include <typeinfo>

#include "analysis/setup.hpp"
#include "optim/spot_merit.hpp"
#include "paraxial.hpp"
#include "prismor/surfaces.hpp"
#include "system_builder.hpp"

namespace app_lib {

namespace json {
// Only kind is required; every other JSON field takes its default when it is absent.
const RecordSpec<JsOperand>& RecordTraits<JsOperand>::spec() {
    static const RecordSpec<JsOperand> s{"JsOperand",
                                         {field("kind", &JsOperand::kind, Presence::Required),
                                          field("field_idx", &JsOperand::field_idx, Presence::Default),
                                          field("surface_idx", &JsOperand::surface_idx, Presence::Default),
                                          field("target", &JsOperand::target, Presence::Default),
                                          field("weight", &JsOperand::weight, Presence::Default),
                                          field("power", &JsOperand::power, Presence::Default),
                                          field("direction", &JsOperand::direction, Presence::Default)}};
    return s;
}
}  // namespace json

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDefaultWavelength = 0.5876;
constexpr double kBlueF = 0.48613;  // F line, um
constexpr double kRedC = 0.65627;   // C line, um

// e^p by repeated squaring.
double integer_power(double e, std::uint32_t p) {
    // Example with p = 5 (binary 101): result becomes e, base becomes e², then e⁴, and result ends
    // as e·e⁴ = e⁵. p = 0 gives 1, even for an infinite e.
    double result = 1.0;
    double base = e;
    while (p != 0) {
        if (p & 1u) result *= base;
        p >>= 1;
        if (p != 0) base *= base;
    }
    return result;
}

// An empty glass name counts as air; otherwise only "air" in any letter case does.
bool is_air_glass(const std::string& glass) {
    if (glass.empty()) return true;
    if (glass.size() != 3) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(glass[0]) == 'a' && lower(glass[1]) == 'i' && lower(glass[2]) == 'r';
}

const JsSurface* operand_row(const std::vector<JsSurface>& rows, const JsOperand& op) {
    if (rows.empty()) return nullptr;
    // A missing surface_idx means row 0, and an index past the end is clamped to the last row.
    const std::uint64_t i = std::min<std::uint64_t>(op.surface_idx.value_or(0), rows.size() - 1);
    return &rows[static_cast<std::size_t>(i)];
}

// Edge thickness of a row against its own sphere: thick minus the signed sag
// R − sign(R)·sqrt(R² − s²) at the semi-diameter.
double edge_thickness(const JsSurface& row) {
    if (!row.radius) return row.thick;
    const double r = *row.radius, s = row.sd;
    // A flat row, an infinite radius, or a semi-diameter not below |R| (NaN included) leaves the
    // centre thickness. For R = 10 and s = 6: sqrt(100 − 36) = 8, so the sag is 2 and the edge is
    // thick − 2; R = −10 gives a sag of −2 and an edge of thick + 2.
    if (!std::isfinite(r) || !(std::abs(r) > s)) return row.thick;
    const double sag = r - std::copysign(std::sqrt(r * r - s * s), r);
    return row.thick - sag;
}

double total_track(const std::vector<JsSurface>& rows) {
    double sum = 0.0;
    for (const JsSurface& row : rows) {
        // The image row's thickness is not part of the track.
        if (!row.is_img) sum += row.thick;
    }
    return sum;
}

const JsSurface* first_stop(const std::vector<JsSurface>& rows) {
    for (const JsSurface& row : rows) {
        if (row.is_sto) return &row;
    }
    return nullptr;
}

}  // namespace

double primary_wavelength(const std::vector<double>& wavelengths, std::uint64_t primary_idx) {
    return primary_idx < wavelengths.size() ? wavelengths[static_cast<std::size_t>(primary_idx)]
                                            : kDefaultWavelength;
}

double operand_error(const JsOperand& op, double value) {
    // min and max are one-sided: min target 5 with value 3 gives 2, and value 7 gives 0. For these
    // two a NaN value counts as infinite error, while a two-sided target lets NaN through abs.
    if (op.direction == "min") return std::isnan(value) ? kInf : std::max(op.target - value, 0.0);
    if (op.direction == "max") return std::isnan(value) ? kInf : std::max(value - op.target, 0.0);
    return std::abs(value - op.target);
}

double operand_penalty(const JsOperand& op, double value) {
    // A zero weight gives 0 even for an infinite error, where the product would be NaN.
    if (op.weight == 0.0) return 0.0;
    return op.weight * integer_power(operand_error(op, value), op.power);
}

MeritBundles make_merit_bundles(const std::vector<JsSurface>& rows, std::span<const double> fields,
                                double wavelength_um) {
    // Ids start at 1 and never repeat within the process, so the 0 stored in rays_of can never
    // match a bundle set.
    static std::atomic<std::uint64_t> last_id{0};
    MeritBundles b;
    b.id = last_id.fetch_add(1, std::memory_order_relaxed) + 1;
    const double residual_pupil = optim::residual_pupil_radius(rows);
    const double stop_pupil = optim::stop_rule_pupil_radius(rows);
    for (double angle : fields) {
        b.residual_rule.push_back(optim::merit_bundle(residual_pupil, wavelength_um, angle));
        b.stop_rule.push_back(optim::merit_bundle(stop_pupil, wavelength_um, angle));
    }
    return b;
}

// ------------------------------------------------------------ one evaluation

namespace {

// Resets one rule's per-point bookkeeping. The trace slots and the laid-out rays stay, so their
// storage is reused and trace_fields can compare the rays against the next point.
void start_rule(RuleTraces& r, std::size_t fields) {
    r.used = 0;
    r.trace_of.assign(fields, RuleTraces::kNone);
    r.first.resize(fields);
    r.count.resize(fields);
    r.wanted.assign(fields, 0);
}

// Appends column by column, so each field's rays occupy one contiguous range of the combined
// bundle.
void append_rays(prismor::RayBundle& to, const prismor::RayBundle& from) {
    auto add = [](auto& a, const auto& b) { a.insert(a.end(), b.begin(), b.end()); };
    add(to.x, from.x);
    add(to.y, from.y);
    add(to.z, from.z);
    add(to.l, from.l);
    add(to.m, from.m);
    add(to.n, from.n);
    add(to.wavelength, from.wavelength);
    add(to.alive, from.alive);
}

// The tracer meets every surface in closed form (spheres, planes, conics
// without polynomial terms): each ray's trace then does not depend on the
// other rays of its bundle, and fields traced together give each field's
// own trace bit for bit. A Newton surface makes as many passes as its whole
// bundle needs, so there each field keeps a trace of its own.
bool rays_independent(const prismor::System& system) {
    // Both classes are final: their type tells them.
    for (const auto& shape : system.shapes) {
        const std::type_info& kind = typeid(*shape);
        if (kind == typeid(prismor::StandardSurface)) continue;
        // Any other shape, or a conic with a nonzero coefficient, makes each field get a trace of
        // its own.
        if (kind != typeid(prismor::ConicSurface)) return false;
        const auto& coeffs = static_cast<const prismor::ConicSurface&>(*shape).coeffs;
        if (std::any_of(coeffs.begin(), coeffs.end(), [](double a) { return a != 0.0; })) return false;
    }
    return true;
}

void clear_rays(prismor::RayBundle& b) {
    for (auto* v : {&b.x, &b.y, &b.z, &b.l, &b.m, &b.n, &b.wavelength}) v->clear();
    b.alive.clear();
}

}  // namespace

// Per point, residuals_done and the NaN radii mark every field cache as not yet computed; the
// residual vectors are resized rather than cleared, so their capacity carries over.
void MeritScratch::start(std::size_t fields) {
    start_rule(residual_rule, fields);
    start_rule(stop_rule, fields);
    residuals.resize(fields);
    residuals_done.assign(fields, 0);
    geo_radius.assign(fields, kNaN);
}

MeritEvaluation::MeritEvaluation(const std::vector<JsSurface>& rows, std::span<const double> fields,
                                 double wavelength_um, const MeritBundles* bundles, MeritScratch* scratch)
    : rows_(rows),
      fields_(fields),
      wavelength_(wavelength_um),
      bundles_(bundles),
      scratch_(scratch ? *scratch : own_scratch_) {}

const prismor::System& MeritEvaluation::system() {
    if (!system_) {
        // A lent scratch keeps the model of its last rows: an optimizer's
        // next point rebuilds only the rows it changed.
        if (&scratch_ != &own_scratch_) {
            system_ = &scratch_.lens.build(rows_);
        } else {
            own_system_ = build_system_from_surfaces(rows_).system;
            system_ = &*own_system_;
        }
    }
    return *system_;
}

void MeritEvaluation::start() {
    // Runs once per evaluation, so plan and field_image can both call it without wiping caches
    // already filled.
    if (scratch_started_) return;
    scratch_.start(fields_.size());
    scratch_started_ = true;
}

MeritEvaluation::PupilRule MeritEvaluation::traced_rule(PupilRule rule) {
    if (rule == PupilRule::Residual) return rule;
    // With a stop row both rules take its "sd": the bundles are the same
    // rays, so one trace serves both.
    if (!same_pupil_) {
        // Bit equality of the two radii: any difference, even 0.0 against −0.0, keeps separate
        // traces. The answer is cached for the evaluation.
        same_pupil_ = std::bit_cast<std::uint64_t>(optim::residual_pupil_radius(rows_)) ==
                      std::bit_cast<std::uint64_t>(optim::stop_rule_pupil_radius(rows_));
    }
    return *same_pupil_ ? PupilRule::Residual : PupilRule::Stop;
}

RuleTraces& MeritEvaluation::rule_traces(PupilRule rule) {
    return rule == PupilRule::Stop ? scratch_.stop_rule : scratch_.residual_rule;
}

void MeritEvaluation::plan(const std::vector<JsOperand>& operands) {
    start();
    // plan only marks fields as wanted; trace_fields uses these marks to trace several fields in
    // one pass.
    auto want = [&](PupilRule rule, std::size_t begin, std::size_t end) {
        RuleTraces& r = rule_traces(traced_rule(rule));
        for (std::size_t f = begin; f < end; ++f) r.wanted[f] = 1;
    };
    // With no operands, the merit is the spot RMS over all fields under the residual rule.
    if (operands.empty()) want(PupilRule::Residual, 0, fields_.size());
    for (const JsOperand& op : operands) {
        if (op.kind == "rms_spot") {
            const auto [begin, end] = rms_fields(op);
            want(PupilRule::Residual, begin, end);
        } else if (op.kind == "geo_spot") {
            const auto [begin, end] = geo_fields(op);
            want(PupilRule::Stop, begin, end);
        }
    }
}

void MeritEvaluation::trace_fields(std::size_t field, PupilRule rule) {
    const bool stop = rule == PupilRule::Stop;
    RuleTraces& r = rule_traces(rule);
    // The pupil points onto the entrance pupil of this lens (a pupil on
    // surface 0 needs no move).
    if (!pupil_) pupil_ = prismor::entrance_pupil(system(), analysis::stop_surface_index(rows_), wavelength_);
    // Trace slots only grow; t is this trace's slot within the current point.
    if (r.traces.size() <= r.used) r.traces.resize(r.used + 1);
    const std::size_t t = r.used++;

    // This trace's fields, in order.
    if (!rays_independent_) rays_independent_ = rays_independent(system());
    std::vector<std::size_t>& together = scratch_.together;
    together.clear();
    for (std::size_t f = 0; f < fields_.size(); ++f) {
        // The requested field is always traced. Other wanted, not-yet-traced fields join only when
        // rays are independent: with fields 0–2 wanted and field 1 requested, that gives {0, 1,
        // 2}, otherwise {1}.
        if (f == field || (*rays_independent_ && r.wanted[f] && r.trace_of[f] == RuleTraces::kNone)) {
            together.push_back(f);
        }
    }

    // The rays: those of the last evaluation when they were the same
    // bundles on the same pupil (as for most points of a run), else laid
    // out afresh.
    const std::uint64_t pupil_bits = std::bit_cast<std::uint64_t>(pupil_->z);
    // The previous rays are reused only for a rule's first trace, with the same bundle set id, the
    // same pupil z bits and the same field list.
    const bool kept = bundles_ && t == 0 && r.rays_of == bundles_->id && r.rays_pupil == pupil_bits &&
                      r.rays_fields == together;
    if (!kept) {
        clear_rays(r.rays);
        prismor::RayBundle own;
        for (std::size_t f : together) {
            const prismor::RayBundle* bundle = nullptr;
            if (bundles_) {
                bundle = &(stop ? bundles_->stop_rule : bundles_->residual_rule)[f];
            } else {
                const double pupil = stop ? optim::stop_rule_pupil_radius(rows_) : optim::residual_pupil_radius(rows_);
                own = optim::merit_bundle(pupil, wavelength_, fields_[f]);
                bundle = &own;
            }
            // Off surface 0, each bundle is copied into on_pupil before it is moved, so the shared
            // bundles stay as they were.
            if (pupil_->z != 0.0) {
                scratch_.on_pupil = *bundle;
                prismor::FieldLaunch::at_angle(*pupil_, fields_[f], wavelength_).move_onto_pupil(scratch_.on_pupil);
                bundle = &scratch_.on_pupil;
            }
            r.count[f] = bundle->size();
            append_rays(r.rays, *bundle);
        }
        // Only a first trace built from shared bundles records their id; 0 makes the next point
        // lay out its rays again.
        const bool keep = bundles_ && t == 0;
        r.rays_of = keep ? bundles_->id : 0;
        r.rays_pupil = pupil_bits;
        r.rays_fields = together;
    }
    std::size_t at = 0;
    for (std::size_t f : together) {
        // When the rays are reused, the counts are read again from the bundles, because count was
        // not refilled on this path.
        if (kept) r.count[f] = (stop ? bundles_->stop_rule : bundles_->residual_rule)[f].size();
        r.trace_of[f] = t;
        r.first[f] = at;
        at += r.count[f];
    }
    // first[f] and count[f] now locate field f's rays within the trace's rays.
    prismor::trace_system(system(), r.rays, r.traces[t]);
}

std::optional<optim::FieldHits> MeritEvaluation::field_image(std::size_t field, PupilRule rule) {
    start();
    rule = traced_rule(rule);
    RuleTraces& r = rule_traces(rule);
    // Each field is traced at most once per rule and per point.
    if (r.trace_of[field] == RuleTraces::kNone) trace_fields(field, rule);
    const prismor::TraceResult& trace = r.traces[r.trace_of[field]];
    // An empty trace gives no hits: field_residuals then yields no entries, and field_geo_radius
    // uses kLostFieldRadius.
    if (trace.empty()) return std::nullopt;
    return optim::FieldHits(trace.back(), r.first[field], r.count[field]);
}

const std::vector<double>& MeritEvaluation::field_residuals(std::size_t field) {
    const std::optional<optim::FieldHits> hits = field_image(field, PupilRule::Residual);
    std::vector<double>& out = scratch_.residuals[field];
    // Residuals are computed once per point; later calls return the same cached vector.
    if (!scratch_.residuals_done[field]) {
        out.clear();
        if (hits) optim::append_spot_residuals(*hits, out);
        scratch_.residuals_done[field] = 1;
    }
    return out;
}

double MeritEvaluation::field_geo_radius(std::size_t field) {
    const std::optional<optim::FieldHits> hits = field_image(field, PupilRule::Stop);
    double& r = scratch_.geo_radius[field];
    if (std::isnan(r)) {
        r = hits ? optim::geometric_spot_radius(*hits) : optim::kLostFieldRadius;
        // A NaN radius (no finite distance) is cached as the 0 it counts as.
        if (std::isnan(r)) r = 0.0;
    }
    return r;
}

double MeritEvaluation::paraxial_efl() {
    // One paraxial marginal trace gives both efl and bfl, and both are cached.
    if (!efl_) {
        const ParaxialMarginal p = trace_paraxial_marginal(rows_, wavelength_);
        efl_ = p.efl;
        bfl_ = p.bfl;
    }
    return *efl_;
}

double MeritEvaluation::paraxial_bfl() {
    paraxial_efl();
    return *bfl_;
}

std::pair<std::size_t, std::size_t> MeritEvaluation::rms_fields(const JsOperand& op) const {
    // Without field_idx the range covers every field. Out of range gives an empty range (value 0),
    // whereas geo_fields then covers every field.
    if (!op.field_idx) return {0, fields_.size()};
    if (*op.field_idx < fields_.size()) {
        const auto i = static_cast<std::size_t>(*op.field_idx);
        return {i, i + 1};
    }
    return {0, 0};
}

std::pair<std::size_t, std::size_t> MeritEvaluation::geo_fields(const JsOperand& op) const {
    if (op.field_idx && *op.field_idx < fields_.size()) {
        const auto i = static_cast<std::size_t>(*op.field_idx);
        return {i, i + 1};
    }
    return {0, fields_.size()};
}

void MeritEvaluation::spot_residuals(std::vector<double>& out) {
    plan({});
    for (std::size_t f = 0; f < fields_.size(); ++f) {
        const std::vector<double>& r = field_residuals(f);
        out.insert(out.end(), r.begin(), r.end());
    }
}

double MeritEvaluation::value(const JsOperand& op) {
    const std::string& kind = op.kind;
    if (kind == "rms_spot") {
        const auto [begin, end] = rms_fields(op);
        double sum = 0.0;
        std::size_t count = 0;
        for (std::size_t f = begin; f < end; ++f) {
            for (double r : field_residuals(f)) sum += r * r;
            // The second call returns the cached vector, so it costs no trace.
            count += field_residuals(f).size();
        }
        if (begin == end) return 0.0;
        // max(count, 1) keeps the division finite when every ray was lost.
        return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(count, 1)));
    }
    if (kind == "geo_spot") {
        const auto [begin, end] = geo_fields(op);
        double largest = 0.0;
        // The maximum starts at 0, so an empty field list gives 0.
        for (std::size_t f = begin; f < end; ++f) largest = std::fmax(largest, field_geo_radius(f));
        return largest;
    }
    if (kind == "efl") return paraxial_efl();
    if (kind == "bfl") return paraxial_bfl();
    if (kind == "fno") {
        // Without a stop row the semi-diameter is taken as 1. With a stop, |efl| 100 and sd 12.5
        // give 4; an sd of 0 or less gives inf.
        const double efl = std::abs(paraxial_efl());
        const JsSurface* stop = first_stop(rows_);
        if (!stop) return efl / 2.0;
        return stop->sd <= 0.0 ? kInf : efl / (2.0 * stop->sd);
    }
    if (kind == "na") {
        const double efl = std::abs(paraxial_efl());
        // The stop-rule pupil radius over |efl|; an efl within 1e-9 of zero gives 0.
        return efl <= 1e-9 ? 0.0 : optim::stop_rule_pupil_radius(rows_) / efl;
    }
    if (kind == "total_track") return total_track(rows_);
    if (kind == "axial_color") {
        if (!axial_color_) {
            // bfl at the F line minus bfl at the C line, whatever the evaluation's wavelength;
            // cached per evaluation.
            axial_color_ = trace_paraxial_marginal(rows_, kBlueF).bfl - trace_paraxial_marginal(rows_, kRedC).bfl;
        }
        return *axial_color_;
    }
    if (kind == "air_gap" || kind == "edge_thickness" || kind == "center_thickness") {
        const JsSurface* row = operand_row(rows_, op);
        if (!row) return kNaN;
        // The thickness counts only after an air row; after glass the value is 0.
        if (kind == "air_gap") return is_air_glass(row->glass) ? row->thick : 0.0;
        if (kind == "edge_thickness") return edge_thickness(*row);
        return row->thick;
    }
    // An unknown kind has the value 0.
    return 0.0;
}

double MeritEvaluation::merit(const std::vector<JsOperand>& operands) {
    plan(operands);
    if (operands.empty()) {
        double sum = 0.0;
        std::size_t count = 0;
        for (std::size_t f = 0; f < fields_.size(); ++f) {
            for (double r : field_residuals(f)) sum += r * r;
            count += field_residuals(f).size();
        }
        return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(count, 1)));
    }
    double total = 0.0;
    for (const JsOperand& op : operands) total += operand_penalty(op, value(op));
    return total;
}

void MeritEvaluation::append_rms_residuals(const JsOperand& op, std::vector<double>& out) {
    const auto [begin, end] = rms_fields(op);
    const std::size_t start = out.size();
    for (std::size_t f = begin; f < end; ++f) {
        const std::vector<double>& r = field_residuals(f);
        out.insert(out.end(), r.begin(), r.end());
    }
    const std::size_t count = out.size() - start;
    double sum = 0.0;
    for (std::size_t k = start; k < out.size(); ++k) sum += out[k] * out[k];
    // The same RMS as value gives for rms_spot, built from the residuals just appended.
    const double rms = begin == end ? 0.0 : std::sqrt(sum / static_cast<double>(std::max<std::size_t>(count, 1)));
    // Clamped at 0 so that the square roots below stay defined.
    const double penalty = std::max(operand_penalty(op, rms), 0.0);
    // With no residuals, the operand contributes a single entry of sqrt(penalty).
    if (count == 0) {
        out.push_back(std::sqrt(penalty));
        return;
    }
    if (sum > 0.0 && std::isfinite(penalty)) {
        // Scales the block so its squares sum to the penalty. Residuals 3 and 4 give sum 25 and
        // RMS sqrt(12.5); with target 0, weight 1 and power 2 the penalty is 12.5, the scale is
        // sqrt(0.5), and 4.5 + 8 = 12.5.
        const double scale = std::sqrt(penalty / sum);
        for (std::size_t k = start; k < out.size(); ++k) out[k] *= scale;
    } else {
        // A zero sum or an infinite penalty puts the whole penalty into the block's first entry
        // and zeroes the rest, so the block keeps its length.
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), 0.0);
        out[start] = std::sqrt(penalty);
    }
}

void MeritEvaluation::residuals(const std::vector<JsOperand>& operands, std::vector<double>& out) {
    out.clear();
    if (operands.empty()) {
        spot_residuals(out);
        return;
    }
    plan(operands);
    for (const JsOperand& op : operands) {
        if (op.kind == "rms_spot") {
            append_rms_residuals(op, out);
            continue;
        }
        const double v = value(op);
        const double magnitude = std::sqrt(std::max(operand_penalty(op, v), 0.0));
        // The sign follows which side of the target the value lies on, so the solver's
        // linearisation sees the direction; the square is the penalty either way.
        out.push_back(v - op.target < 0.0 ? -magnitude : magnitude);
    }
}

// ------------------------------------------------------------ pure entry points

std::vector<double> opt_residuals(const std::vector<JsSurface>& rows, std::span<const double> fields,
                                  double wavelength_um) {
    std::vector<double> out;
    // No bundles and no scratch: the evaluation builds its own system and lays out its own rays.
    MeritEvaluation(rows, fields, wavelength_um).spot_residuals(out);
    return out;
}

double eval_operand_value(const std::vector<JsSurface>& rows, std::span<const double> fields,
                          const JsOperand& op, double wavelength_um) {
    MeritEvaluation eval(rows, fields, wavelength_um);
    // plan must come before value, so that the fields of the operand are traced together.
    eval.plan({op});
    return eval.value(op);
}

double opt_merit(const std::vector<JsSurface>& rows, std::span<const double> fields,
                 const std::vector<JsOperand>& operands, double wavelength_um) {
    return MeritEvaluation(rows, fields, wavelength_um).merit(operands);
}

std::optional<std::string> operand_weight_error(const std::vector<JsOperand>& operands) {
    for (std::size_t i = 0; i < operands.size(); ++i) {
        const double w = operands[i].weight;
        // A NaN weight also fails w >= 0 and is refused; the reported operand number counts from
        // 1.
        if (w >= 0.0) continue;
        std::ostringstream text;
        text << "operand " << (i + 1) << " (" << operands[i].kind << "): the weight " << w
             << " is negative; merit weights must be 0 or more";
        return text.str();
    }
    return std::nullopt;
}

std::vector<double> get_operand_values(const std::vector<JsSurface>& rows, std::span<const double> fields,
                                       const std::vector<double>& wavelengths, std::uint64_t primary_idx,
                                       const std::vector<JsOperand>& operands) {
    // One shared evaluation lets all operands reuse the same traces and paraxial values.
    MeritEvaluation eval(rows, fields, primary_wavelength(wavelengths, primary_idx));
    eval.plan(operands);
    std::vector<double> values;
    values.reserve(operands.size());
    for (const JsOperand& op : operands) values.push_back(eval.value(op));
    return values;
}

}  // namespace app_lib
