#include "bridge/argument_limits.hpp"

#include <cmath>
#include <string>

#include "js_surface.hpp"

namespace app_lib::json {

namespace {

struct SizeLimit {
    std::string_view command;  // empty: every command
    std::string_view key;
    std::size_t max;
    std::string_view noun;     // what is counted, for the message
};

constexpr SizeLimit kListLimits[] = {
    {"", "surfaces", kMaxRows, "rows"},
    {"", "fields", kMaxFields, "fields"},
    {"", "wavelengths", kMaxWavelengths, "wavelengths"},
    {"", "layers", kMaxListRecords, "layers"},
    {"", "operands", kMaxListRecords, "operands"},
    {"", "variables", kMaxListRecords, "variables"},
    {"", "specs", kMaxListRecords, "tolerances"},
    {"huygens_psf", "opdGrid", kMaxOpdGridValues, "grid values"},
};

bool applies(const SizeLimit& limit, std::string_view command, std::string_view key) {
    return limit.key == key && (limit.command.empty() || limit.command == command);
}

double number_of(const Json& v) {
    if (v.is_number_float()) return v.get<double>();
    if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
    return NAN;
}

bool positive_wavelength(double x) { return std::isfinite(x) && x > 0.0; }
// Up to 90 degrees either way, the range the page's field editor offers: a
// grazing field loses its rays, which the analyses report as such.
bool field_angle(double x) { return std::isfinite(x) && std::abs(x) <= 90.0; }
bool finite(double x) { return std::isfinite(x); }

struct ValueRule {
    std::string_view key;
    bool list;  // a list whose every entry must pass
    bool (*accepts)(double);
    std::string_view expected;
};

constexpr ValueRule kValueRules[] = {
    {"wavelength", false, positive_wavelength, "a finite wavelength > 0"},
    {"wavelengths", true, positive_wavelength, "a finite wavelength > 0"},
    {"fieldAngle", false, field_angle, "a finite field angle with |angle| <= 90 degrees"},
    {"maxField", false, field_angle, "a finite field angle with |angle| <= 90 degrees"},
    // Angles or object heights, by the field type: finite either way.
    {"fields", true, finite, "a finite field"},
};

// The coefficient lists inside each prescription row, in either of the
// row's forms (object by key, array by field position).
void check_row_terms(const Json& rows) {
    static constexpr std::string_view kLists[] = {"asphereCoeffs", "oddCoeffs"};
    const auto& fields = RecordTraits<JsSurface>::spec().fields;
    if (!rows.is_array()) return;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Json& row = rows[r];
        for (std::string_view key : kLists) {
            const Json* list = nullptr;
            if (row.is_object()) {
                auto it = row.find(key);
                if (it != row.end()) list = &*it;
            } else if (row.is_array()) {
                for (std::size_t i = 0; i < fields.size() && i < row.size(); ++i) {
                    if (fields[i].key == key) list = &row[i];
                }
            }
            if (list && is_sequence(*list) && sequence_length(*list) > kMaxSurfaceTerms) {
                invalid_length(sequence_length(*list), "at most " + std::to_string(kMaxSurfaceTerms) + " " +
                                                           std::string(key) + " terms in row " + std::to_string(r));
            }
        }
    }
}

}  // namespace

void check_argument_size(std::string_view command, std::string_view key, const Json& value) {
    if (is_sequence(value)) {
        for (const SizeLimit& limit : kListLimits) {
            if (!applies(limit, command, key)) continue;
            const std::size_t n = sequence_length(value);
            if (n > limit.max) {
                invalid_length(n, "at most " + std::to_string(limit.max) + " " + std::string(limit.noun));
            }
        }
        if (key == "surfaces") check_row_terms(value);
    }
}

void check_argument_value(std::string_view, std::string_view key, const Json& value) {
    for (const ValueRule& rule : kValueRules) {
        if (rule.key != key) continue;
        if (!rule.list) {
            if (value.is_number() && !rule.accepts(number_of(value))) invalid_value(value, rule.expected);
            return;
        }
        if (!value.is_array()) return;  // a run of byte values is never longer than the list limits
        for (std::size_t i = 0; i < value.size(); ++i) {
            const Json& entry = value[i];
            if (entry.is_number() && !rule.accepts(number_of(entry))) {
                throw DecodeError("invalid value: " + describe(entry) + " at index " + std::to_string(i) +
                                  ", expected " + std::string(rule.expected));
            }
        }
        return;
    }
}

}  // namespace app_lib::json
