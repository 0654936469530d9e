#include "bridge/json_codec.hpp"

#include <charconv>
#include <cmath>

namespace app_lib::json {

namespace {

// Keys seen so far in each open object, innermost last, with the first
// repeated key and where it stood.
struct ObjectKeys {
    std::vector<std::string> keys;
    std::optional<std::pair<std::size_t, std::string>> duplicate;
};

std::string float_text(double x) {
    // As the page's error texts show floats: shortest form, with a decimal point.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
    std::string s(buf, end);
    if (std::isfinite(x) && s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

std::optional<Json> parse(std::string_view text, std::string* error) {
    std::vector<ObjectKeys> stack;
    auto callback = [&stack](int /*depth*/, Json::parse_event_t event, Json& parsed) -> bool {
        switch (event) {
            case Json::parse_event_t::object_start:
                stack.emplace_back();
                return true;
            case Json::parse_event_t::key: {
                ObjectKeys& top = stack.back();
                const std::string& key = parsed.get_ref<const std::string&>();
                for (const auto& k : top.keys) {
                    if (k == key) {
                        if (!top.duplicate) top.duplicate.emplace(top.keys.size(), key);
                        return false;  // keep the first value, drop this one
                    }
                }
                top.keys.push_back(key);
                return true;
            }
            case Json::parse_event_t::object_end: {
                ObjectKeys top = std::move(stack.back());
                stack.pop_back();
                if (top.duplicate && parsed.is_object()) {
                    // Rebuild the object with the marker where the repeat stood.
                    Json rebuilt = Json::object();
                    std::size_t i = 0;
                    for (auto it = parsed.begin(); it != parsed.end(); ++it, ++i) {
                        if (i == top.duplicate->first) rebuilt[std::string(kDuplicateKey)] = top.duplicate->second;
                        rebuilt[it.key()] = std::move(it.value());
                    }
                    if (i <= top.duplicate->first) rebuilt[std::string(kDuplicateKey)] = top.duplicate->second;
                    parsed = std::move(rebuilt);
                }
                return true;
            }
            default:
                return true;
        }
    };
    try {
        return Json::parse(text.begin(), text.end(), callback);
    } catch (const Json::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
        case Json::value_t::string: return "string " + Json(v.get<std::string>()).dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

void invalid_type(const Json& value, std::string_view expected) {
    throw DecodeError("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

void invalid_value(const Json& value, std::string_view expected) {
    throw DecodeError("invalid value: " + describe(value) + ", expected " + std::string(expected));
}

void invalid_length(std::size_t length, std::string_view expected) {
    throw DecodeError("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

std::uint64_t decode_unsigned(const Json& v, std::uint64_t max, std::string_view expected) {
    if (v.is_number_unsigned()) {
        std::uint64_t u = v.get<std::uint64_t>();
        if (u > max) invalid_value(v, expected);
        return u;
    }
    if (v.is_number_integer()) {
        std::int64_t i = v.get<std::int64_t>();
        if (i < 0 || static_cast<std::uint64_t>(i) > max) invalid_value(v, expected);
        return static_cast<std::uint64_t>(i);
    }
    invalid_type(v, expected);
}

const Json* Args::find(std::string_view key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end()) return nullptr;
    return &*it;
}

std::string Args::missing(std::string_view key) const {
    return "command " + std::string(command_) + " missing required key " + std::string(key);
}

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace app_lib::json
