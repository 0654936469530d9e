#include "bridge/json_codec.hpp"

#include <charconv>
#include <cmath>
#include <deque>
#include <string_view>

#include "utf8.hpp"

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

// nlohmann's parser with a callback that marks repeated keys: the reference
// behaviour, and the source of every parse error text.
std::optional<Json> parse_marking_duplicates(std::string_view text, std::string* error) {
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

// A direct parser for the JSON the page sends: values, strings without
// \u escapes, numbers in the forms nlohmann reads the same way. It builds the
// same document as parse_marking_duplicates (number kinds, key order, the
// duplicate marker) and gives up on anything else (errors included), which
// then goes through the reference parser. Long arrays of byte values, such
// as a PNG's, cost a few nanoseconds per element instead of ~170.
class DirectParser {
public:
    explicit DirectParser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<Json> parse() {
        Json out;
        skip_space();
        if (!value(out, 0)) return std::nullopt;
        skip_space();
        if (p_ != end_) return std::nullopt;
        return out;
    }

private:
    static constexpr int kMaxDepth = 512;

    void skip_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    bool value(Json& out, int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{': return object(out, depth + 1);
            case '[': return array(out, depth + 1);
            case '"': {
                std::string s;
                if (!string(s)) return false;
                out = std::move(s);
                return true;
            }
            case 't': if (!literal("true")) return false; out = true; return true;
            case 'f': if (!literal("false")) return false; out = false; return true;
            case 'n': if (!literal("null")) return false; out = nullptr; return true;
            default: return number(out);
        }
    }

    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?  Integers without a
    // fraction or exponent are unsigned, or signed when negative; others are
    // doubles, correctly rounded as strtod rounds them.
    bool number(Json& out) {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_ || !digit(*p_)) return false;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ < end_ && digit(*p_)) ++p_;
        }
        const char* int_end = p_;
        bool is_float = false;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ < end_ && digit(*p_)) ++p_;
            is_float = true;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ < end_ && digit(*p_)) ++p_;
            is_float = true;
        }
        if (!is_float && !negative) {
            const char* d = start;
            if (int_end - d <= 19) {  // fits in 64 bits
                std::uint64_t u = 0;
                for (; d < int_end; ++d) u = u * 10 + static_cast<std::uint64_t>(*d - '0');
                out = u;
                return true;
            }
            std::uint64_t u = 0;
            auto [ptr, ec] = std::from_chars(start, int_end, u);
            if (ec != std::errc() || ptr != int_end) return false;  // too large: read as a double there
            out = u;
            return true;
        }
        if (!is_float) {
            std::int64_t i = 0;
            auto [ptr, ec] = std::from_chars(start, int_end, i);
            if (ec != std::errc() || ptr != int_end) return false;
            out = i;
            return true;
        }
        double x = 0;
        auto [ptr, ec] = std::from_chars(start, p_, x);
        if (ec != std::errc() || ptr != p_ || !std::isfinite(x)) return false;
        out = x;
        return true;
    }

    // A string of valid UTF-8 with the short escapes; \u escapes are left to
    // the reference parser.
    bool string(std::string& out) {
        ++p_;  // the opening quote
        const char* run = p_;
        for (;;) {
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out.append(run, p_);
                ++p_;
                return true;
            }
            if (c == '\\') {
                out.append(run, p_);
                if (++p_ == end_) return false;
                switch (*p_) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    default: return false;
                }
                run = ++p_;
                continue;
            }
            if (c < 0x20) return false;
            if (c < 0x80) {
                ++p_;
                continue;
            }
            const std::size_t len = utf8_sequence_length(std::string_view(p_, end_ - p_), 0);
            if (len == 0) return false;
            p_ += len;
        }
    }

    // [b, b, ...] with at least kByteRunLength integers 0..255 (no sign,
    // fraction or exponent, no leading zero), read into one binary value.
    // Leaves the position alone and answers false for anything else.
    bool byte_run(Json& out) {
        const char* p = p_ + 1;  // after [
        std::vector<std::uint8_t> bytes;
        auto space = [&] {
            while (p < end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
        };
        space();
        for (;;) {
            if (p == end_ || !digit(*p)) return false;
            unsigned b = static_cast<unsigned>(*p++ - '0');
            if (b != 0) {
                for (int i = 0; i < 2 && p < end_ && digit(*p); ++i) b = b * 10 + static_cast<unsigned>(*p++ - '0');
            }
            if (b > 255 || (p < end_ && (digit(*p) || *p == '.' || *p == 'e' || *p == 'E'))) return false;
            bytes.push_back(static_cast<std::uint8_t>(b));
            space();
            if (p == end_) return false;
            if (*p == ',') {
                ++p;
                space();
                continue;
            }
            if (*p != ']' || bytes.size() < kByteRunLength) return false;
            p_ = p + 1;
            out = Json::binary(std::move(bytes));
            return true;
        }
    }

    bool array(Json& out, int depth) {
        if (depth > kMaxDepth) return false;
        if (byte_run(out)) return true;
        ++p_;  // [
        out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        skip_space();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            items.emplace_back();
            if (!value(items.back(), depth)) return false;
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                skip_space();
                continue;
            }
            if (*p_ != ']') return false;
            ++p_;
            return true;
        }
    }

    // Members in text order; a repeated key keeps its first value, and the
    // first repeat leaves the duplicate marker where it stood. Members are
    // gathered first and then moved into an object of the right size (the
    // object's own vector copies its entries when it grows).
    bool object(Json& out, int depth) {
        if (depth > kMaxDepth) return false;
        ++p_;  // {
        while (scratch_.size() <= static_cast<std::size_t>(depth)) scratch_.emplace_back();
        auto& members = scratch_[static_cast<std::size_t>(depth)];
        members.clear();
        std::optional<std::pair<std::size_t, std::string>> duplicate;
        skip_space();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            out = Json::object();
            return true;
        }
        for (;;) {
            if (p_ == end_ || *p_ != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skip_space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_space();
            bool repeated = false;
            for (const auto& m : members) {
                if (m.first.size() == key.size() && m.first == key) {
                    repeated = true;
                    break;
                }
            }
            if (repeated) {
                Json dropped;
                if (!value(dropped, depth)) return false;
                if (!duplicate) duplicate.emplace(members.size(), std::move(key));
            } else {
                members.emplace_back(std::move(key), Json());
                if (!value(members.back().second, depth)) return false;
            }
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                skip_space();
                continue;
            }
            if (*p_ != '}') return false;
            ++p_;
            break;
        }
        out = Json::object();
        auto& into = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
        into.reserve(members.size() + (duplicate ? 1 : 0));
        for (std::size_t i = 0; i <= members.size(); ++i) {
            if (duplicate && i == duplicate->first) {
                into.emplace_back(std::string(kDuplicateKey), Json(std::move(duplicate->second)));
            }
            if (i < members.size()) into.emplace_back(std::move(members[i].first), std::move(members[i].second));
        }
        members.clear();
        return true;
    }

    // Members being gathered, one list per depth of open objects (a deque,
    // so that a deeper list never moves a shallower one).
    std::deque<std::vector<std::pair<std::string, Json>>> scratch_;
    const char* p_;
    const char* end_;
};

}  // namespace

std::optional<Json> parse(std::string_view text, std::string* error) {
    if (std::optional<Json> direct = DirectParser(text).parse()) return direct;
    return parse_marking_duplicates(text, error);
}

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
        case Json::value_t::string: return "string " + Json(v.get<std::string>()).dump();
        case Json::value_t::array:
        case Json::value_t::binary: return "sequence";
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

std::size_t sequence_length(const Json& v) {
    if (v.is_binary()) return v.get_binary().size();
    return v.is_array() ? v.size() : 0;
}

Json expand_bytes(const Json& v) {
    if (!v.is_binary()) return v;
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(v.get_binary().size());
    for (std::uint8_t b : v.get_binary()) items.emplace_back(std::uint64_t{b});
    return out;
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
