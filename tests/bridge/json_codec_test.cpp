/*
 * Checks the JSON codec in both directions: decoding a record described by RecordTraits, parsing
 * repeated keys, reading command arguments through Args, and writing a JSON_RECORD type. Each
 * failure must match the decoder's exact wording. Written output keeps the declared field order
 * and turns absent or non-finite numbers into null.
 */
#include "bridge/json_codec.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace app_lib::json {
namespace {

struct Sample {
    std::string kind;
    std::optional<double> radius;
    double thick = 0;
    bool flag = false;
    std::vector<double> list;
};

}  // namespace

// This field order is also the position order of the array form: a three-element array that
// reaches thick decodes, two elements fail, and six are more than the five fields.
template <>
struct RecordTraits<Sample> {
    static const RecordSpec<Sample>& spec() {
        static const RecordSpec<Sample> s{
            "Sample",
            {field("kind", &Sample::kind, Presence::DefaultInObject),
             field("radius", &Sample::radius, Presence::DefaultInObject),
             field("thick", &Sample::thick, Presence::Required),
             field("flag", &Sample::flag, Presence::Default),
             field("list", &Sample::list, Presence::Default)}};
        return s;
    }
};

namespace {

// Returns the DecodeError text, or an empty string when the text decodes, so that successes and
// failures can share one case table.
std::string decode_error(std::string_view text) {
    auto v = parse(text);
    EXPECT_TRUE(v.has_value());
    try {
        Decoder<Sample>::decode(*v);
    } catch (const DecodeError& e) {
        return e.what();
    }
    return "";
}

TEST(JsonCodec, RecordErrorsUseTheDecoderTexts) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"thick": 5})", ""},
        {R"({"kind": "a"})", "missing field `thick`"},
        {R"({"thick": 5, "thick": 6})", "duplicate field `thick`"},
        {R"({"thick": "x"})", "invalid type: string \"x\", expected f64"},
        {R"({"thick": null})", "invalid type: null, expected f64"},
        {R"({"thick": 1, "flag": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"(5)", "invalid type: integer `5`, expected struct Sample"},
        {R"(["a", null])", "invalid length 2, expected struct Sample with 5 elements"},
        {R"(["a", null, 3])", ""},
        {R"(["a", null, 3, true, [], 9])", "invalid length 6, expected fewer elements in array"},
        {R"({"thick": 1, "unknown": {"x": 1, "x": 2}})", ""},
    };
    // In the last case a key repeated inside an unknown key's value raises no duplicate-field
    // error, while a repeated thick does.
    for (const Case& c : cases) EXPECT_EQ(decode_error(c.text), c.error) << c.text;
}

// Of the two values for "a", the first (1) is kept. The third position holds the kDuplicateKey
// marker, so four keys iterate in text order.
TEST(JsonCodec, DuplicateKeepsFirstValueAndOrder) {
    auto v = parse(R"({"a": 1, "b": 2, "a": 3, "c": 4})");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["a"], 1);
    std::vector<std::string> keys;
    for (auto it = v->begin(); it != v->end(); ++it) keys.push_back(it.key());
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[2], kDuplicateKey);
    EXPECT_EQ(keys[3], "c");
}

TEST(JsonCodec, ArgumentKinds) {
    auto v = parse(R"({"n": 6.5, "neg": -1, "ok": 7, "big": 4294967296, "nul": null, "b": [1, 256]})");
    ASSERT_TRUE(v);
    Args a(*v, "ray_fan");
    // Yields the ArgError's key and reason joined by a colon, or an empty string when the call
    // does not throw.
    auto reason = [&](auto f) -> std::string {
        try {
            f();
        } catch (const ArgError& e) {
            return e.key + ": " + e.reason;
        }
        return "";
    };
    EXPECT_EQ(reason([&] { a.count("n"); }), "n: invalid type: floating point `6.5`, expected usize");
    EXPECT_EQ(reason([&] { a.count("neg"); }), "neg: invalid value: integer `-1`, expected usize");
    EXPECT_EQ(reason([&] { a.count("absent"); }), "absent: command ray_fan missing required key absent");
    // 4294967296 is 2^32, one past the largest u32, so it fails as a value rather than as a type.
    EXPECT_EQ(reason([&] { a.req<std::uint32_t>("big"); }), "big: invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(reason([&] { a.req<double>("nul"); }), "nul: invalid type: null, expected f64");
    EXPECT_EQ(reason([&] { a.req<std::vector<std::uint8_t>>("b"); }), "b: invalid value: integer `256`, expected u8");
    EXPECT_EQ(a.count("ok"), 7u);
    // opt treats null like an absent key, while req<double> on the same null throws.
    EXPECT_FALSE(a.opt<double>("nul").has_value());
    EXPECT_FALSE(a.opt<double>("absent").has_value());
    EXPECT_FALSE(a.flag("absent"));
    EXPECT_DOUBLE_EQ(a.req<double>("ok"), 7.0);
}

struct Out {
    double rms;
    std::optional<double> maybe;
    std::vector<double> values;
    int count;
};
// Keys are written in the order the fields are listed here.
JSON_RECORD(Out, rms, maybe, values, count)

TEST(JsonCodec, WritesFieldOrderShortestNumbersAndNull) {
    Out o{std::numeric_limits<double>::quiet_NaN(), std::nullopt, {0.1, 14.0, INFINITY}, 3};
    Json j = o;
    // NaN and infinity are written as null, like the empty optional; 14.0 keeps its fraction and
    // 0.1 comes out in its shortest form.
    EXPECT_EQ(dump(j), R"({"rms":null,"maybe":null,"values":[0.1,14.0,null],"count":3})");
}

}  // namespace
}  // namespace app_lib::json
