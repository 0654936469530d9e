// json::parse reads the page's text itself and leaves everything unusual to
// nlohmann's parser: the documents it builds must be those nlohmann builds
// (number kinds included), and every text that is not JSON must fail with
// nlohmann's own message.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/json_codec.hpp"

namespace app_lib::json {
namespace {

// The document with every value's kind spelled out, floats bit for bit.
std::string shape(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return v.get<bool>() ? "true" : "false";
        case Json::value_t::number_unsigned: return "u" + std::to_string(v.get<std::uint64_t>());
        case Json::value_t::number_integer: return "i" + std::to_string(v.get<std::int64_t>());
        case Json::value_t::number_float: {
            double x = v.get<double>();
            std::uint64_t bits;
            std::memcpy(&bits, &x, sizeof bits);
            return "f" + std::to_string(bits);
        }
        case Json::value_t::string: return "s" + Json(v.get<std::string>()).dump();
        case Json::value_t::array: {
            std::string s = "[";
            for (const auto& e : v) s += shape(e) + ",";
            return s + "]";
        }
        case Json::value_t::object: {
            std::string s = "{";
            for (auto it = v.begin(); it != v.end(); ++it) s += Json(it.key()).dump() + ":" + shape(it.value()) + ",";
            return s + "}";
        }
        case Json::value_t::binary: return "binary" + std::to_string(v.get_binary().size());
        default: return "?";
    }
}

// nlohmann's own reading of a text without repeated keys: its document's
// shape, or its error message.
std::string reference(std::string_view text) {
    try {
        return shape(Json::parse(text.begin(), text.end()));
    } catch (const Json::exception& e) {
        return std::string("error: ") + e.what();
    }
}

std::string ours(std::string_view text) {
    std::string error;
    std::optional<Json> v = parse(text, &error);
    return v ? shape(*v) : "error: " + error;
}

TEST(JsonParse, ReadsEveryFormAsNlohmannDoes) {
    const std::string deep_open(600, '['), deep_close(600, ']');
    const char* texts[] = {
        // numbers: kinds, limits, rounding, underflow
        "0", "-0", "7", "-7", "0.0", "-0.0", "1e5", "1E+5", "1e-5", "2.5E-3", "123.456e7",
        "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
        "123456789012345678901234567890", "0.1", "0.30000000000000004", "1e-400", "4.9e-324",
        "2.2250738585072011e-308", "1.7976931348623157e308", "[1.5,-2,3,0.25e1]",
        // strings: escapes, UTF-8, \u forms
        R"("")", R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u00e9\ud83d\ude00\u0001")", "\"\xC3\xA9 \xF0\x9F\x94\xAD \x7F\"",
        // literals, containers, whitespace
        "true", "false", "null", "[]", "{}", " \t\r\n[ 1 , { \"a\" : [ ] , \"b\" : { } } ]\n ",
        R"({"surfaces":[{"type":"Standard","radius":null,"thick":2.5,"isSto":true}],"wavelength":0.5876})",
        "\xEF\xBB\xBF{\"bom\":1}", (deep_open + deep_close).c_str(),
        // not JSON
        "", " ", "[1,]", "{\"a\":1,}", "01", "[01]", "1.", ".5", "-", "+1", "[1 2]", "tru", "nul", "[",
        "{\"a\" 1}", "{1:2}", "\"abc", R"("\x")", "\"\x01\"", "\"\xFF\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"",
        R"("\ud800")", R"("\udc00x")", "1e400", "-1e400", "[1]x", "[1]]", "NaN", "Infinity", "[256,",
        "{\"a\":1}{", "\xEF\xBB", "[1e]", "[1e+]", "[-]", "[--1]",
    };
    for (const char* text : texts) EXPECT_EQ(ours(text), reference(text)) << text;
}

// Random documents and their one-character mutations (fixed seed): the same
// document or the same message as nlohmann.
TEST(JsonParse, RandomDocumentsAndTheirMutationsAgreeWithNlohmann) {
    std::mt19937 rng(20261215);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* pieces[] = {"0", "-1", "42", "255", "256", "1e3", "-2.5e-7", "0.1", "3.25", "18446744073709551615",
                            "true", "false", "null", "\"\"", "\"N-BK7\"", "\"a\\nb\"", "\"\\u00e9\"",
                            "\"\xC3\xA9\"", "\"__INF__\""};
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        int kind = depth > 3 ? 0 : pick(4);
        if (kind <= 1) return pieces[pick(std::size(pieces))];
        const char* space[] = {"", " ", "\n  "};
        std::string s;
        int n = pick(5);
        if (kind == 2) {
            s = "[";
            for (int i = 0; i < n; ++i) {
                if (i) s += ',';
                s += space[pick(3)];
                s += value(depth + 1);
            }
            return s + "]";
        }
        s = "{";
        for (int i = 0; i < n; ++i) {
            // Keys of one length that differ in two places: a one-character
            // mutation cannot make two of them equal.
            if (i) s += ',';
            s += space[pick(3)];
            s += {'"', 'k', char('a' + i), char('a' + i), '"', ':'};
            s += value(depth + 1);
        }
        return s + "}";
    };
    const char alphabet[] = "[]{},:\"\\-.e0159 tnu\x01\xC3";
    int compared = 0;
    for (int round = 0; round < 400; ++round) {
        std::string text = value(0);
        EXPECT_EQ(ours(text), reference(text)) << text;
        for (int m = 0; m < 5; ++m) {
            std::string changed = text;
            std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(changed.size()) + 1));
            switch (pick(3)) {
                case 0: if (at < changed.size()) changed.erase(at, 1); break;
                case 1: changed.insert(at, 1, alphabet[pick(sizeof alphabet - 1)]); break;
                default: if (at < changed.size()) changed[at] = alphabet[pick(sizeof alphabet - 1)]; break;
            }
            EXPECT_EQ(ours(changed), reference(changed)) << changed;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 2000);
}

TEST(JsonParse, RepeatedKeysKeepTheFirstValueAndMarkTheFirstRepeat) {
    // "@" stands for the marker's key.
    struct Case {
        const char* text;
        const char* shape;
    } cases[] = {
        {R"({"a":1,"a":2})", R"({"a":u1,@:s"a",})"},
        {R"({"a":1,"b":{"x":[1],"x":{"y":2}},"a":[3],"b":4,"c":5})",
         R"({"a":u1,"b":{"x":[u1,],@:s"x",},@:s"a","c":u5,})"},
        {R"([{"k":1,"k":{"k":1,"k":2}}])", R"([{"k":u1,@:s"k",},])"},
    };
    const std::string marker = Json(std::string(kDuplicateKey)).dump();
    for (const Case& c : cases) {
        std::string expected;
        for (const char* p = c.shape; *p; ++p) expected += *p == '@' ? marker : std::string(1, *p);
        EXPECT_EQ(ours(c.text), expected) << c.text;
    }
}

std::string byte_text(std::size_t n, const char* last = nullptr) {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += ',';
        s += std::to_string((i * 7) % 256);
    }
    if (last) {
        s += ',';
        s += last;
    }
    return s + "]";
}

template <class T>
std::string decode_error(const Json& v) {
    try {
        Decoder<T>::decode(v);
    } catch (const DecodeError& e) {
        return e.what();
    }
    return "";
}

struct Pair {
    std::string name;
    double x = 0;
};

}  // namespace

template <>
struct RecordTraits<Pair> {
    static const RecordSpec<Pair>& spec() {
        static const RecordSpec<Pair> s{
            "Pair", {field("name", &Pair::name, Presence::Required), field("x", &Pair::x, Presence::Required)}};
        return s;
    }
};

namespace {

// A picture's bytes are held compactly but read back exactly as the array of
// numbers they were written as, errors included.
TEST(JsonParse, LongRunsOfByteValuesDecodeAsTheArrayTheyWere) {
    const std::size_t n = kByteRunLength + 10;
    std::optional<Json> run = parse(" {\"data\": " + byte_text(n) + " }");
    ASSERT_TRUE(run);
    const Json& data = (*run)["data"];
    EXPECT_TRUE(data.is_binary());
    EXPECT_TRUE(is_sequence(data));
    EXPECT_EQ(sequence_length(data), n);
    EXPECT_EQ(describe(data), "sequence");

    auto bytes = Decoder<std::vector<std::uint8_t>>::decode(data);
    auto doubles = Decoder<std::vector<double>>::decode(data);
    ASSERT_EQ(bytes.size(), n);
    ASSERT_EQ(doubles.size(), n);
    for (std::size_t i = 0; i < n; i += 997) {
        EXPECT_EQ(bytes[i], (i * 7) % 256);
        EXPECT_EQ(doubles[i], static_cast<double>((i * 7) % 256));
    }
    EXPECT_EQ(shape(expand_bytes(data)), shape(Json::parse(byte_text(n))));

    // Decoded where something else is expected: the array's messages.
    EXPECT_EQ(decode_error<std::vector<bool>>(data), "invalid type: integer `0`, expected a boolean");
    EXPECT_EQ(decode_error<double>(data), "invalid type: sequence, expected f64");
    EXPECT_EQ((decode_error<std::array<double, 2>>(data)),
              "invalid length " + std::to_string(n) + ", expected an array of length 2");
    EXPECT_EQ(decode_error<Pair>(data), "invalid type: integer `0`, expected a string");

    // Shorter runs, and runs holding anything but a byte value, stay arrays
    // of numbers with the usual messages.
    struct Case {
        std::string text;
        std::string error;  // decoding as bytes
    } cases[] = {
        {byte_text(kByteRunLength - 1), ""},
        {byte_text(n, "256"), "invalid value: integer `256`, expected u8"},
        {byte_text(n, "-1"), "invalid value: integer `-1`, expected u8"},
        {byte_text(n, "1.0"), "invalid type: floating point `1.0`, expected u8"},
        {byte_text(n, "1e0"), "invalid type: floating point `1.0`, expected u8"},
        {byte_text(n, "\"7\""), "invalid type: string \"7\", expected u8"},
    };
    for (const Case& c : cases) {
        std::optional<Json> v = parse(c.text);
        ASSERT_TRUE(v);
        EXPECT_TRUE(v->is_array());
        EXPECT_EQ(decode_error<std::vector<std::uint8_t>>(*v), c.error);
    }
    // A leading zero is no number: nlohmann's message.
    std::string zero = byte_text(n, "07");
    EXPECT_EQ(ours(zero), reference(zero));
}

}  // namespace
}  // namespace app_lib::json
