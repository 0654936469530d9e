// The JSON layer every command uses: parsing the page's argument text (with
// duplicate keys detected), decoding values into native types with the same
// messages wherever they occur, and writing replies (keys in field order,
// shortest round-trip numbers, non-finite numbers as null).
//
// Decoding a record: give it a RecordSpec (its name and fields in declaration
// order) by specialising RecordTraits<R>; Decoder<R> then accepts a JSON
// object keyed by field name or a JSON array in field order.
// Writing a record: declare JSON_RECORD(Type, field, field, ...) next to it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace app_lib::json {

using Json = nlohmann::ordered_json;

// Parses JSON text. A key repeated inside an object keeps its first value and
// leaves a marker at the repeat's position, so that record decoding can
// reject it with the duplicate-field message. Returns nullopt (and sets
// *error) for text that is not JSON.
//
// A long array of byte values (at least kByteRunLength integers, each 0 to
// 255, such as a picture's bytes) is held as one binary value instead of an
// array of numbers; the decoders below read it as the array it was (element
// by element an unsigned integer), so only code that walks a parsed
// document by hand needs is_sequence / sequence_length.
std::optional<Json> parse(std::string_view text, std::string* error = nullptr);

inline constexpr std::size_t kByteRunLength = 65536;

// An array, or a run of byte values held as binary.
inline bool is_sequence(const Json& v) { return v.is_array() || v.is_binary(); }
std::size_t sequence_length(const Json& v);
// The run of byte values as the array of numbers it was written as.
Json expand_bytes(const Json& v);

// The key of the duplicate marker inside a parsed object (never a real key).
inline constexpr std::string_view kDuplicateKey = "\x01\x02" "duplicate-key";

// A value that cannot be decoded; message is the decoder's own text
// ("invalid type: string \"x\", expected f64", "missing field `thick`", ...).
struct DecodeError : std::runtime_error {
    explicit DecodeError(const std::string& message) : std::runtime_error(message) {}
};

// "string \"x\"", "integer `5`", "floating point `6.5`", "null", "sequence", ...
std::string describe(const Json& value);
[[noreturn]] void invalid_type(const Json& value, std::string_view expected);
[[noreturn]] void invalid_value(const Json& value, std::string_view expected);
[[noreturn]] void invalid_length(std::size_t length, std::string_view expected);

// An unsigned integer in [0, max]; a fraction is an invalid type, a negative
// integer or one above max an invalid value.
std::uint64_t decode_unsigned(const Json& value, std::uint64_t max, std::string_view expected);

// Kind tags for integers whose native type alone does not say their kind.
struct Usize {};  // count: unsigned 64-bit, named "usize"

template <class T, class Enable = void>
struct Decoder;

template <class R>
struct RecordTraits;  // specialise with: static const RecordSpec<R>& spec();

template <>
struct Decoder<double> {
    static double decode(const Json& v) {
        if (v.is_number_float()) return v.get<double>();
        if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
        if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
        invalid_type(v, "f64");
    }
};

template <>
struct Decoder<std::string> {
    static std::string decode(const Json& v) {
        if (!v.is_string()) invalid_type(v, "a string");
        return v.get<std::string>();
    }
};

template <>
struct Decoder<bool> {
    static bool decode(const Json& v) {
        if (!v.is_boolean()) invalid_type(v, "a boolean");
        return v.get<bool>();
    }
};

template <>
struct Decoder<Usize> {
    static std::uint64_t decode(const Json& v) { return decode_unsigned(v, UINT64_MAX, "usize"); }
};
template <>
struct Decoder<std::uint64_t> {
    static std::uint64_t decode(const Json& v) { return decode_unsigned(v, UINT64_MAX, "u64"); }
};
template <>
struct Decoder<std::uint32_t> {
    static std::uint32_t decode(const Json& v) {
        return static_cast<std::uint32_t>(decode_unsigned(v, UINT32_MAX, "u32"));
    }
};
template <>
struct Decoder<std::uint8_t> {
    static std::uint8_t decode(const Json& v) {
        return static_cast<std::uint8_t>(decode_unsigned(v, 255, "u8"));
    }
};

template <class T>
struct Decoder<std::optional<T>> {
    static std::optional<T> decode(const Json& v) {
        if (v.is_null()) return std::nullopt;
        return Decoder<T>::decode(v);
    }
};

template <class T>
struct Decoder<std::vector<T>> {
    static std::vector<T> decode(const Json& v) {
        if (v.is_binary()) {
            const auto& bytes = v.get_binary();
            if constexpr (std::is_same_v<T, std::uint8_t>) {
                return std::vector<T>(bytes.begin(), bytes.end());
            } else {
                std::vector<T> out;
                out.reserve(bytes.size());
                for (std::uint8_t b : bytes) out.push_back(Decoder<T>::decode(Json(std::uint64_t{b})));
                return out;
            }
        }
        if (!v.is_array()) invalid_type(v, "a sequence");
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& e : v) out.push_back(Decoder<T>::decode(e));
        return out;
    }
};

// A fixed-size array such as [power, coefficient].
template <class T, std::size_t N>
struct Decoder<std::array<T, N>> {
    static std::array<T, N> decode(const Json& v) {
        static const std::string expected = "an array of length " + std::to_string(N);
        if (v.is_binary()) return decode(expand_bytes(v));
        if (!v.is_array()) invalid_type(v, expected);
        if (v.size() != N) invalid_length(v.size(), expected);
        std::array<T, N> out{};
        for (std::size_t i = 0; i < N; ++i) out[i] = Decoder<T>::decode(v[i]);
        return out;
    }
};

// How a record field behaves when it is left out.
enum class Presence {
    Required,        // missing in an object or an array: error
    DefaultInObject, // missing in an object: default; an array must still hold it
    Default,         // missing anywhere: default (an array may end before it)
};

template <class R>
struct Field {
    std::string_view key;
    Presence presence;
    std::function<void(R&, const Json&)> decode;
};

template <class R>
struct RecordSpec {
    std::string_view name;  // "JsSurface"
    std::vector<Field<R>> fields;
};

// field("radius", &JsSurface::radius, Presence::DefaultInObject): decodes the
// member with its type's decoder; field<Usize>(...) names the decoder kind.
template <class Kind = void, class R, class M>
Field<R> field(std::string_view key, M R::*member, Presence presence) {
    using D = std::conditional_t<std::is_void_v<Kind>, Decoder<M>, Decoder<Kind>>;
    return Field<R>{key, presence, [member](R& r, const Json& v) { r.*member = D::decode(v); }};
}

template <class R>
concept Record = requires { RecordTraits<R>::spec(); };

template <Record R>
struct Decoder<R> {
    static R decode(const Json& v) {
        if (v.is_binary()) return decode(expand_bytes(v));
        const RecordSpec<R>& spec = RecordTraits<R>::spec();
        std::string expected = "struct " + std::string(spec.name);
        R out{};
        if (v.is_object()) {
            std::vector<bool> seen(spec.fields.size(), false);
            for (auto it = v.begin(); it != v.end(); ++it) {
                const std::string& key = it.key();
                if (key == kDuplicateKey) {
                    throw DecodeError("duplicate field `" + it.value().get<std::string>() + "`");
                }
                for (std::size_t i = 0; i < spec.fields.size(); ++i) {
                    if (spec.fields[i].key == key) {
                        spec.fields[i].decode(out, it.value());
                        seen[i] = true;
                        break;
                    }
                }
            }
            for (std::size_t i = 0; i < spec.fields.size(); ++i) {
                if (!seen[i] && spec.fields[i].presence == Presence::Required) {
                    throw DecodeError("missing field `" + std::string(spec.fields[i].key) + "`");
                }
            }
            return out;
        }
        if (v.is_array()) {
            const std::size_t n = spec.fields.size();
            for (std::size_t i = 0; i < n; ++i) {
                if (i < v.size()) {
                    spec.fields[i].decode(out, v[i]);
                } else if (spec.fields[i].presence != Presence::Default) {
                    invalid_length(i, expected + " with " + std::to_string(n) + " elements");
                }
            }
            if (v.size() > n) invalid_length(v.size(), "fewer elements in array");
            return out;
        }
        invalid_type(v, expected);
    }
};

// The stated limits of bridge/argument_limits.hpp. check_argument_size
// throws DecodeError for a list or count beyond its key's limit and runs
// before the value is decoded; check_argument_value throws it for a decoded
// number with no physical meaning for its key (a wavelength that is not > 0,
// a field angle beyond 90 degrees).
void check_argument_size(std::string_view command, std::string_view key, const Json& value);
void check_argument_value(std::string_view command, std::string_view key, const Json& value);

// The argument object of one command call. Reading a key that fails throws
// ArgError, which the router turns into the "invalid args" reply.
struct ArgError {
    std::string key;
    std::string reason;
};

class Args {
public:
    Args(const Json& object, std::string_view command) : object_(object), command_(command) {}

    // A required argument: absent (or null where T does not allow it) fails.
    template <class T, class Kind = T>
    auto req(std::string_view key) const -> decltype(Decoder<Kind>::decode(std::declval<const Json&>())) {
        const Json* v = find(key);
        if (!v) throw ArgError{std::string(key), missing(key)};
        return decode_as<Kind>(key, *v);
    }

    // An optional argument: absent or null gives nullopt.
    template <class T, class Kind = T>
    auto opt(std::string_view key) const -> std::optional<decltype(Decoder<Kind>::decode(std::declval<const Json&>()))> {
        const Json* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        return decode_as<Kind>(key, *v);
    }

    std::uint64_t count(std::string_view key) const { return req<std::uint64_t, Usize>(key); }
    std::optional<std::uint64_t> opt_count(std::string_view key) const { return opt<std::uint64_t, Usize>(key); }
    // An optional flag: absent and null read as false.
    bool flag(std::string_view key) const { return opt<bool>(key).value_or(false); }

    std::string_view command() const { return command_; }

private:
    const Json* find(std::string_view key) const;
    std::string missing(std::string_view key) const;

    template <class Kind>
    auto decode_as(std::string_view key, const Json& v) const
        -> decltype(Decoder<Kind>::decode(std::declval<const Json&>())) {
        try {
            check_argument_size(command_, key, v);
            auto decoded = Decoder<Kind>::decode(v);
            check_argument_value(command_, key, v);
            return decoded;
        } catch (const DecodeError& e) {
            throw ArgError{std::string(key), e.what()};
        }
    }

    const Json& object_;
    std::string_view command_;
};

// Writes a value as compact JSON text.
std::string dump(const Json& value);

}  // namespace app_lib::json

// std::optional written as its value or null.
namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
    template <class BasicJson>
    static void to_json(BasicJson& j, const std::optional<T>& v) {
        if (v) j = *v;
        else j = nullptr;
    }
};
}  // namespace nlohmann

// Declares how a reply record is written: its members as keys, in the order
// given (which is the record's field order).
#define JSON_RECORD(Type, ...)                                                         \
    inline void to_json(::app_lib::json::Json& nlohmann_json_j, const Type& nlohmann_json_t) { \
        nlohmann_json_j = ::app_lib::json::Json::object();                             \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))       \
    }
