// Merit operands and the merit function. Each operand computes one property
// of the lens (a spot size, a focal length, a thickness, a colour error),
// compares it with its target and adds weight · error^power; with no
// operands the merit is the RMS of the spot residuals. Everything here is
// pure and may run on several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/json_codec.hpp"
#include "js_surface.hpp"
#include "optim/spot_merit.hpp"
#include "prismor/pupil.hpp"
#include "prismor/ray.hpp"
#include "prismor/system.hpp"
#include "prismor/trace.hpp"
#include "system_builder.hpp"

namespace app_lib {

// One merit operand as the page sends it.
struct JsOperand {
    std::string kind;                         // "rms_spot", "efl", ...; any other text gives 0
    std::optional<std::uint64_t> field_idx;   // rms_spot, geo_spot; none = all fields
    std::optional<std::uint64_t> surface_idx; // per-row kinds; none = row 0
    double target = 0.0;
    double weight = 1.0;
    std::uint32_t power = 2;                  // integer exponent of the error
    std::string direction = "both";           // "min": only below target counts; "max": only above
};

namespace json {
template <>
struct RecordTraits<JsOperand> {
    static const RecordSpec<JsOperand>& spec();
};
}  // namespace json

// The wavelength of the primary index, 0.5876 um when it is outside the list.
double primary_wavelength(const std::vector<double>& wavelengths, std::uint64_t primary_idx);

// The spot residuals over all fields (two per ray, field after field).
std::vector<double> opt_residuals(const std::vector<JsSurface>& rows, std::span<const double> fields,
                                  double wavelength_um);

// The value of one operand.
double eval_operand_value(const std::vector<JsSurface>& rows, std::span<const double> fields,
                          const JsOperand& op, double wavelength_um);

// The merit: Σ weight · error^power over the operands in order, or the
// residual RMS over all fields when there are none.
double opt_merit(const std::vector<JsSurface>& rows, std::span<const double> fields,
                 const std::vector<JsOperand>& operands, double wavelength_um);

// The value of every operand at wavelengths[primary_idx].
std::vector<double> get_operand_values(const std::vector<JsSurface>& rows, std::span<const double> fields,
                                       const std::vector<double>& wavelengths, std::uint64_t primary_idx,
                                       const std::vector<JsOperand>& operands);

// Why an operand list cannot form a merit: the first operand whose weight
// is negative (a negative weight rewards moving away from the target), as
// "operand 2 (efl): the weight -1 is negative; merit weights must be 0 or
// more"; none when every weight is 0 or more. Operands count from 1.
std::optional<std::string> operand_weight_error(const std::vector<JsOperand>& operands);

// The error of a value against the operand's target: max(t − v, 0) for
// "min", max(v − t, 0) for "max", |v − t| otherwise. A one-sided operand
// whose value is NaN counts as violated without limit (+inf).
double operand_error(const JsOperand& op, double value);

// weight · error^power (power an integer exponent, 0 giving 1); 0 for a
// weight of 0, whatever the error.
double operand_penalty(const JsOperand& op, double value);

// The merit bundles of a prescription, one per field for each pupil rule.
// Only "sd" and "isSto" of the rows decide them, which no variable changes,
// so an optimizer makes them once per run. They hold the pupil points; each
// evaluation moves them onto the entrance pupil of the lens it traces.
struct MeritBundles {
    std::vector<prismor::RayBundle> residual_rule;  // pupil: stop sd, else row 0's
    std::vector<prismor::RayBundle> stop_rule;      // pupil: stop sd, else 1.0
    std::uint64_t id = 0;  // tells these bundles (and their copies) from any others made
};
MeritBundles make_merit_bundles(const std::vector<JsSurface>& rows, std::span<const double> fields,
                                double wavelength_um);

// The traces of one pupil rule's merit bundles in one evaluation. Where the
// lens lets rays be traced independently of each other, the fields wanted
// together go into one bundle and one trace (which costs less than one
// trace per field); a field asked for later gets a trace of its own.
struct RuleTraces {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    std::vector<prismor::TraceResult> traces;  // the first `used` are this evaluation's
    std::size_t used = 0;
    std::vector<std::size_t> trace_of;         // per field: its trace, kNone until traced
    std::vector<std::size_t> first;            // per field: its first ray in that trace
    std::vector<std::size_t> count;            // per field: its rays
    std::vector<std::uint8_t> wanted;          // per field: traced with the first field asked for

    // The rays of the first trace, kept for the next evaluation: the merit
    // bundles `rays_of` (an id, 0 for none) of `rays_fields`, end to end, on
    // the pupil at z = `rays_pupil` (its bits).
    prismor::RayBundle rays;
    std::uint64_t rays_of = 0;
    std::uint64_t rays_pupil = 0;
    std::vector<std::size_t> rays_fields;
};

// The storage of one evaluation: the prescription with the variables
// written, and per field its trace, spot residuals and spot radius. An
// optimizer keeps one per thread: after the first use an evaluation traces
// into the arrays of the last one and allocates nothing of its own.
struct MeritScratch {
    std::vector<JsSurface> rows;
    RuleTraces residual_rule, stop_rule;               // for each pupil rule
    std::vector<std::vector<double>> residuals;        // spot residuals per field
    std::vector<std::uint8_t> residuals_done;
    std::vector<double> geo_radius;                    // NaN until computed
    prismor::RayBundle on_pupil;                       // a merit bundle moved onto the entrance pupil
    std::vector<std::size_t> together;                 // the fields of one trace
    SystemCache lens;                                  // the lens model of the last evaluation's rows

    // Marks every field of a new evaluation as not yet traced nor wanted.
    void start(std::size_t fields);
};

// One evaluation of a prescription: builds the lens model once and traces
// each field at most once, whatever the number of operands using it (once
// for both pupil rules when a stop row makes them the same pupil).
class MeritEvaluation {
public:
    // `bundles`, when given, must come from make_merit_bundles of rows with
    // the same "sd" and "isSto" values, fields and wavelength. `scratch`,
    // when given, lends its buffers (its rows may be `rows`) and must not be
    // used by anything else while this evaluation lives.
    MeritEvaluation(const std::vector<JsSurface>& rows, std::span<const double> fields, double wavelength_um,
                    const MeritBundles* bundles = nullptr, MeritScratch* scratch = nullptr);

    double value(const JsOperand& op);
    double merit(const std::vector<JsOperand>& operands);

    // Notes the fields whose traces the operands will ask for, so that the
    // first of them traces them all at once. Values are the same with or
    // without it; merit, residuals and spot_residuals plan for themselves.
    void plan(const std::vector<JsOperand>& operands);

    // The residual vector whose sum of squares is the merit: for a scalar
    // operand sign(v − t)·sqrt(w·e^p); for rms_spot its ray residuals scaled
    // so that their squares add up to w·e^p (plain sqrt(w/N)·r for target 0
    // and power 2, where the merit is linear least squares); with no
    // operands the spot residuals (whose RMS is the merit). Negative weights
    // add nothing. The length is the same at every point of a run.
    void residuals(const std::vector<JsOperand>& operands, std::vector<double>& out);

    // The spot residuals of every field, in order.
    void spot_residuals(std::vector<double>& out);

private:
    enum class PupilRule { Residual, Stop };

    const prismor::System& system();
    void start();
    // The rule whose trace serves a rule (with a stop row both are one).
    PupilRule traced_rule(PupilRule rule);
    RuleTraces& rule_traces(PupilRule rule);
    // Traces `field` under a pupil rule, with every field wanted and not yet
    // traced in the same trace.
    void trace_fields(std::size_t field, PupilRule rule);
    // The image hits of a field's bundle under a pupil rule; none when the
    // lens model has no surfaces.
    std::optional<optim::FieldHits> field_image(std::size_t field, PupilRule rule);
    const std::vector<double>& field_residuals(std::size_t field);
    double field_geo_radius(std::size_t field);
    double paraxial_efl();
    double paraxial_bfl();
    // The fields an rms_spot operand covers: [begin, end).
    std::pair<std::size_t, std::size_t> rms_fields(const JsOperand& op) const;
    // The fields a geo_spot operand covers: [begin, end).
    std::pair<std::size_t, std::size_t> geo_fields(const JsOperand& op) const;
    void append_rms_residuals(const JsOperand& op, std::vector<double>& out);

    const std::vector<JsSurface>& rows_;
    std::span<const double> fields_;
    double wavelength_;
    const MeritBundles* bundles_;
    MeritScratch own_scratch_;  // used when no scratch is lent
    MeritScratch& scratch_;
    bool scratch_started_ = false;
    std::optional<bool> same_pupil_;  // both pupil rules give the same radius
    const prismor::System* system_ = nullptr;
    std::optional<prismor::System> own_system_;  // built when no scratch is lent
    std::optional<bool> rays_independent_;  // fields may share one trace
    std::optional<double> efl_, bfl_;  // at the wavelength
    std::optional<prismor::EntrancePupil> pupil_;  // of the lens model, at the wavelength
    std::optional<double> axial_color_;  // bfl(F) − bfl(C)
};

}  // namespace app_lib
