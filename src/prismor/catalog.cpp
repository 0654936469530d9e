/*
 * Indexes glass YAML files under per-maker folders by a normalized name and loads each glass on
 * demand. A file is read as UTF-8, stripped of block scalars it does not need, parsed with
 * yaml-cpp and checked by hand-written kind rules built on classify. The first formula entry of
 * DATA becomes a Sellmeier or polynomial model, with nd and Vd taken from SPECS or computed from
 * the model. GlassCatalog keys every lookup through glass_key, caches loaded glasses in cache_,
 * and keeps the first non-empty summary list that scan_all builds.
 */
#include "prismor/catalog.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <yaml-cpp/yaml.h>

namespace app_lib::prismor {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- text

std::string upper_case(std::string_view text) {
    // Pure ASCII text is upper-cased byte by byte with no locale, so "n-bk7" becomes "N-BK7"
    // without going through ICU.
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    }
    // Other text goes through ICU's root-locale full case mapping, whose UTF-8 output may be
    // longer than the input.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Keys ignore case and ASCII spaces only: "n-bk 7" gives "N-BK7", while a tab or other white space
// stays in the key.
std::string glass_key(std::string_view name) {
    std::string key = upper_case(name);
    std::erase(key, ' ');
    return key;
}

namespace {

// Decodes each multi-byte sequence to its code point and rejects what UTF-8 forbids: a stray
// continuation byte or an invalid lead byte, a truncated sequence, overlong 3- and 4-byte forms,
// surrogates, and values past U+10FFFF. Overlong 2-byte forms are excluded by the lead-byte range
// alone.
bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int len = 0;
        std::uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails before any byte past the end is read.
        if (end - p < len) return false;
        for (int i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return false;
        }
        p += len;
    }
    return true;
}

// Length of the Unicode white-space character at s[i], or 0.
std::size_t whitespace_at(std::string_view s, std::size_t i) {
    // A byte past the end reads as 0, which matches no listed sequence, so a truncated sequence
    // counts as part of a word rather than as white space.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c < 0x80) return 0;
    auto byte = [&](std::size_t k) {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
    };
    if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && byte(1) == 0x80) {
        const unsigned b = byte(2);
        if ((b >= 0x80 && b <= 0x8A) || b == 0xA8 || b == 0xA9 || b == 0xAF) return 3;
    }
    if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Splits at runs of Unicode white space.
std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = std::string_view::npos;
    // Scanning byte by byte suits UTF-8, since a continuation byte never equals an ASCII space.
    // Empty words are never produced: "a  b " gives "a" and "b", and all-space text gives none.
    while (i < s.size()) {
        const std::size_t ws = whitespace_at(s, i);
        if (ws) {
            if (start != std::string_view::npos) words.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
            i += ws;
        } else {
            if (start == std::string_view::npos) start = i;
            ++i;
        }
    }
    if (start != std::string_view::npos) words.push_back(s.substr(start));
    return words;
}

// Folds case for ASCII only, which is enough for the words inf, infinity and nan.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal floating-point number: sign, digits with an optional fraction,
// an optional exponent, or the words inf, infinity and nan in any case.
std::optional<double> parse_decimal(std::string_view s) {
    bool negative = false;
    // The sign is removed first because std::from_chars accepts no leading '+'; a '-' is restored
    // by negation at the end.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // The words match whole and in any case: "-Infinity" gives -HUGE_VAL, and "-nan" gives a NaN
    // with its sign set.
    if (iequals(s, "inf") || iequals(s, "infinity")) {
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (iequals(s, "nan")) return negative ? -std::nan("") : std::nan("");
    std::size_t i = 0, mantissa_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
    }
    // At least one digit is needed on either side of the point, so ".5" and "5." pass while "."
    // and "e3" do not.
    if (mantissa_digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
        // An exponent marker needs digits after it: "1e" and "1e+" are rejected.
        if (exponent_digits == 0) return std::nullopt;
    }
    // Any trailing text, such as in "1.5mm", rejects the whole word.
    if (i != s.size()) return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Beyond the double range: let the C library round to inf or zero.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
        const std::string copy(s);
        value = strtod_l(copy.c_str(), nullptr, c_locale);
    } else if (ec != std::errc() || ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// An unsigned 32-bit decimal integer, a leading '+' allowed.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    // Accumulates in 64 bits and fails on the first step past 0xFFFFFFFF, so a long digit string
    // cannot wrap: "4294967296" fails, "+7" gives 7, and "-1" or "" fail.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// ---------------------------------------------------------------- YAML values

// A YAML 1.2 core-schema number written as a plain scalar.
std::optional<double> plain_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // Only the dotted spellings count. A sign is allowed on .inf but not on .nan, so "-.nan" is
    // not a number here.
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::nan("");
    std::string_view body = s;
    bool negative = false;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body == ".inf" || body == ".Inf" || body == ".INF") return negative ? -HUGE_VAL : HUGE_VAL;
    // The 0x and 0o prefixes are tested on the unsigned text: "0x1F" gives 31 and "0o17" gives 15.
    // "-0x1F" reaches the decimal parser, is rejected there, and so classifies as a string.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
        const int base = s[1] == 'x' ? 16 : 8;
        std::uint64_t v = 0;
        const auto [ptr, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), v, base);
        if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
        return static_cast<double>(v);
    }
    // Words are strings in YAML; only digits make a number here.
    if (body.empty() || !(is_digit(body[0]) || body[0] == '.')) return std::nullopt;
    if (iequals(body, "inf") || iequals(body, "infinity") || iequals(body, "nan")) return std::nullopt;
    return parse_decimal(s);
}

enum class ValueKind { Absent, Number, Bool, String, Sequence, Mapping };

struct Scalar {
    ValueKind kind = ValueKind::Absent;
    double number = 0;
};

// Sorts a node into the kinds the reader checks. Null or missing comes first, then the
// collections, then forced strings, then the six boolean spellings, then numbers; anything else is
// a string.
Scalar classify(const YAML::Node& node) {
    if (!node.IsDefined() || node.IsNull()) return {ValueKind::Absent, 0};
    if (node.IsSequence()) return {ValueKind::Sequence, 0};
    if (node.IsMap()) return {ValueKind::Mapping, 0};
    const std::string& text = node.Scalar();
    const std::string& tag = node.Tag();
    // yaml-cpp gives a quoted scalar the non-specific tag "!", so "1.5" written in quotes stays a
    // string rather than becoming a number.
    if (tag == "!" || tag == "tag:yaml.org,2002:str") return {ValueKind::String, 0};
    if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" ||
        text == "FALSE") {
        return {ValueKind::Bool, 0};
    }
    // Numbers are tried only after the booleans, and words such as "yes" or "on" fall through to
    // string.
    if (auto v = plain_number(text)) return {ValueKind::Number, *v};
    return {ValueKind::String, 0};
}

const char* kind_name(ValueKind k) {
    switch (k) {
        case ValueKind::Absent: return "null";
        case ValueKind::Number: return "number";
        case ValueKind::Bool: return "boolean";
        case ValueKind::String: return "string";
        case ValueKind::Sequence: return "sequence";
        case ValueKind::Mapping: return "mapping";
    }
    return "value";
}

// The reader's complaint about a value of the wrong kind.
struct ShapeError {
    std::string message;
};

[[noreturn]] void wrong_kind(const YAML::Node& node, std::string_view key, ValueKind found,
                             std::string_view expected) {
    const YAML::Mark mark = node.Mark();
    throw ShapeError{std::string(key) + ": invalid type: " + kind_name(found) + ", expected " +
                     std::string(expected) + " at line " + std::to_string(mark.line + 1) +
                     " column " + std::to_string(mark.column + 1)};
}

// YAML forbids a key twice in one mapping; the reader keeps both, so look.
void check_unique_keys(const YAML::Node& node) {
    // Walks the whole tree depth first. Within one mapping each scalar key is compared by content
    // against the keys already seen, so a second "nd" under SPECS throws with the second key's
    // position.
    if (node.IsMap()) {
        std::vector<std::string_view> seen;
        for (const auto& kv : node) {
            // A non-scalar key is not compared, but its value is still walked.
            if (kv.first.IsScalar()) {
                const std::string& key = kv.first.Scalar();
                if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
                    const YAML::Mark mark = kv.first.Mark();
                    throw ShapeError{"duplicate key `" + key + "` at line " +
                                     std::to_string(mark.line + 1) + " column " +
                                     std::to_string(mark.column + 1)};
                }
                seen.push_back(key);
            }
            check_unique_keys(kv.second);
        }
    } else if (node.IsSequence()) {
        for (const auto& item : node) check_unique_keys(item);
    }
}

std::optional<double> read_number(const YAML::Node& node, std::string_view key) {
    const Scalar s = classify(node);
    // A missing or null value means unset; any other kind besides a number throws through
    // wrong_kind.
    if (s.kind == ValueKind::Absent) return std::nullopt;
    if (s.kind != ValueKind::Number) wrong_kind(node, key, s.kind, "f64");
    return s.number;
}

// The pieces of a glass file this catalogue reads.
struct YamlDataEntry {
    std::optional<std::string> type;
    // coefficients and wavelength_range stay raw nodes; parse_coefficients turns them into numbers
    // only for the chosen entry.
    YAML::Node coefficients;
    YAML::Node wavelength_range;
};

struct YamlSpecs {
    std::optional<double> nd;
    std::optional<double> vd;
};

struct YamlGlass {
    std::optional<std::vector<YamlDataEntry>> data;
    std::optional<YamlSpecs> specs;
};

// Unknown and non-scalar keys are ignored. A missing or null type leaves type empty, so that entry
// can never be chosen as the formula.
YamlDataEntry read_data_entry(const YAML::Node& node) {
    const Scalar s = classify(node);
    if (s.kind != ValueKind::Mapping) wrong_kind(node, "DATA", s.kind, "struct YamlDataEntry");
    YamlDataEntry entry;
    for (const auto& kv : node) {
        if (!kv.first.IsScalar()) continue;
        const std::string& key = kv.first.Scalar();
        const YAML::Node& value = kv.second;
        if (key == "type") {
            const ValueKind k = classify(value).kind;
            if (k == ValueKind::Absent) continue;
            // Any scalar is taken as its written text, so "type: 2" gives "2", which then fails
            // the "formula" prefix test.
            if (k == ValueKind::Sequence || k == ValueKind::Mapping) wrong_kind(value, key, k, "a string");
            entry.type = value.Scalar();
        } else if (key == "coefficients") {
            entry.coefficients = value;
        } else if (key == "wavelength_range") {
            entry.wavelength_range = value;
        }
    }
    return entry;
}

YamlGlass read_glass(const YAML::Node& root) {
    const Scalar top = classify(root);
    if (top.kind != ValueKind::Mapping) wrong_kind(root, "glass file", top.kind, "struct YamlGlass");
    // Duplicate keys are checked over the whole document before any value is read, so a repeated
    // key anywhere fails the file, even under a key the reader ignores.
    check_unique_keys(root);
    YamlGlass glass;
    for (const auto& kv : root) {
        if (!kv.first.IsScalar()) continue;
        const std::string& key = kv.first.Scalar();
        const YAML::Node& value = kv.second;
        if (key == "DATA") {
            const ValueKind k = classify(value).kind;
            // A null DATA leaves data unset, which parse_glass_yaml reports as a missing DATA
            // section.
            if (k == ValueKind::Absent) continue;
            if (k != ValueKind::Sequence) wrong_kind(value, key, k, "a sequence");
            std::vector<YamlDataEntry> entries;
            for (const auto& item : value) entries.push_back(read_data_entry(item));
            glass.data = std::move(entries);
        } else if (key == "SPECS") {
            const ValueKind k = classify(value).kind;
            if (k == ValueKind::Absent) continue;
            if (k != ValueKind::Mapping) wrong_kind(value, key, k, "struct YamlSpecs");
            YamlSpecs specs;
            for (const auto& spec : value) {
                if (!spec.first.IsScalar()) continue;
                // Only "nd" and "Vd" are read, case-sensitively; every other SPECS key is ignored.
                if (spec.first.Scalar() == "nd") specs.nd = read_number(spec.second, "nd");
                else if (spec.first.Scalar() == "Vd") specs.vd = read_number(spec.second, "Vd");
            }
            glass.specs = specs;
        }
    }
    return glass;
}

// Most of a glass file's bytes are block scalars the catalogue never reads
// (references, comments, tabulated n and k), and the YAML scanner is slow on
// them. Blank out the contents of such a block (the value becomes an empty
// string, the line numbers stay) when the file is plain enough that a line
// "key: |" can only be a block scalar's header: no quotes, flow collections,
// tags, anchors or tabs outside the blanked blocks. Anything else is parsed
// as written.
bool is_read_key(std::string_view key) {
    return key == "DATA" || key == "SPECS" || key == "type" || key == "coefficients" ||
           key == "wavelength_range" || key == "nd" || key == "Vd";
}

// Works line by line. Each kept line is copied, and each blanked line is replaced by its newline
// alone, so yaml-cpp's line numbers in error messages still match the file. For example, "
// comments: |" at indent 2 sets block_indent to 2. The following lines at indent 3 or more, and
// blank lines, become empty. The next line at indent 2 or less ends the block and is examined as
// usual.
std::string without_unread_blocks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    std::size_t block_indent = std::string_view::npos;  // inside a blanked block
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        const std::size_t indent = line.find_first_not_of(' ');
        // A line of spaces with an optional trailing '\r' counts as blank, so CRLF files work.
        // Blank lines inside a block are emptied, and blank lines elsewhere are kept.
        const bool blank = indent == std::string_view::npos || line.find_first_not_of(" \r", indent) == std::string_view::npos;
        if (block_indent != std::string_view::npos && (blank || indent > block_indent)) {
            out += '\n';  // block content: dropped, line kept
        } else {
            block_indent = std::string_view::npos;
            // Any such character on a line outside a blanked block, comment lines included,
            // returns the text unchanged for yaml-cpp to parse as written.
            if (line.find_first_of("\"'{}[]&*!%@`\t") != std::string_view::npos) return std::string(text);
            out.append(line);
            out += '\n';
            std::string_view body = line.substr(blank ? line.size() : indent);
            std::size_t key_column = blank ? 0 : indent;
            // Each "- " sequence marker moves the key column right: "  - type: x" gives key column
            // 4, the column that a block's content must be indented past.
            while (body.starts_with("- ")) {
                const std::size_t skip = body.find_first_not_of(' ', 1);
                if (skip == std::string_view::npos) break;
                key_column += skip;
                body.remove_prefix(skip);
            }
            std::string_view trimmed = body;
            while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\r')) trimmed.remove_suffix(1);
            // Matches literal and folded headers with any chomping indicator. A header with an
            // indentation digit such as "|2", or with a trailing comment, does not match, so that
            // block is kept and parsed.
            for (std::string_view header : {": |", ": |-", ": |+", ": >", ": >-", ": >+"}) {
                if (!body.starts_with('#') && trimmed.ends_with(header)) {
                    const std::string_view key = trimmed.substr(0, trimmed.size() - header.size());
                    // The key must be plain: no ':' or '#', no space right before the colon, and
                    // not one of the keys the catalogue reads, whose values are always kept.
                    if (!key.empty() && key.find_first_of(":#") == std::string_view::npos &&
                        key.back() != ' ' && !is_read_key(key)) {
                        block_indent = key_column;
                    }
                    break;
                }
            }
        }
        pos = end + 1;
    }
    // Every copied line was given a '\n'. When the input has no final newline, the last one added
    // is removed, so "abc" stays "abc".
    if (!text.empty() && text.back() != '\n') out.pop_back();
    return out;
}

// ---------------------------------------------------------------- files

Fallible<std::string> read_text_file(const fs::path& path) {
    // Binary mode passes the bytes unchanged to the UTF-8 check and to the YAML reader.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return Fallible<std::string>::fail(std::strerror(errno));
    std::string text;
    char buffer[16384];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
        text.append(buffer, n);
        // A short read ends the loop both at end of file and on an error; the ferror test below
        // tells the two apart.
        if (n < sizeof buffer) break;
    }
    const bool failed = std::ferror(f) != 0;
    // errno is saved before fclose, which may change it.
    const int err = errno;
    std::fclose(f);
    if (failed) return Fallible<std::string>::fail(std::strerror(err));
    // The whole file must be valid UTF-8 before any of it is parsed; every bad byte gives the same
    // message.
    if (!is_valid_utf8(text)) return Fallible<std::string>::fail("stream did not contain valid UTF-8");
    return Fallible<std::string>::ok(std::move(text));
}

Fallible<Glass> read_glass_file(const CatalogEntry& entry, std::string_view name) {
    auto text = read_text_file(entry.path);
    // The path is put in front of the system message so the failure names the file.
    if (!text) return Fallible<Glass>::fail("Failed to read " + entry.path.string() + ": " + text.error);
    return parse_glass_yaml(*text.value, name, entry.folder);
}

// Rounds to a fixed number of decimals: round_to(64.16734, 1e4) scales to 641673.4, rounds to
// 641673, and gives 64.1673.
double round_to(double x, double scale) { return std::round(x * scale) / scale; }

}  // namespace

// ---------------------------------------------------------------- parsing

std::vector<double> parse_number_list(std::string_view text) {
    std::vector<double> out;
    // Pieces that do not parse are dropped: "1.03 abc 0.23" gives [1.03, 0.23], so later values
    // move up one position.
    for (std::string_view piece : split_whitespace(text)) {
        if (auto v = parse_decimal(piece)) out.push_back(*v);
    }
    return out;
}

// A number gives one value and a string gives its parsed list. Absent, boolean, sequence and
// mapping nodes all give an empty list, so a YAML sequence of numbers yields nothing.
std::vector<double> parse_coefficients(const YAML::Node& value) {
    const Scalar s = classify(value);
    if (s.kind == ValueKind::Number) return {s.number};
    if (s.kind == ValueKind::String) return parse_number_list(value.Scalar());
    return {};
}

Fallible<Glass> parse_glass_yaml(std::string_view text, std::string_view name, std::string_view folder) {
    using R = Fallible<Glass>;
    const std::string who(name);
    YamlGlass file;
    try {
        // Unread blocks are blanked before yaml-cpp sees the text. Kind errors from read_glass and
        // yaml-cpp's own errors both come back with the same message prefix.
        file = read_glass(YAML::Load(without_unread_blocks(text)));
    } catch (const ShapeError& e) {
        return R::fail("YAML parse error for " + who + ": " + e.message);
    } catch (const YAML::Exception& e) {
        return R::fail("YAML parse error for " + who + ": " + e.what());
    }
    if (!file.data) return R::fail("No DATA section for " + who);

    const YamlDataEntry* entry = nullptr;
    // Uses the first DATA entry whose type begins with "formula". Entries of other types are
    // passed over, and later formula entries are ignored.
    for (const auto& e : *file.data) {
        if (e.type && e.type->starts_with("formula")) {
            entry = &e;
            break;
        }
    }
    if (!entry) return R::fail("No formula entry for " + who);

    // The formula number is the last word of the type: "formula 2" gives 2, while "formula" alone
    // fails because that word is not a number.
    const auto words = split_whitespace(*entry->type);
    const auto number = words.empty() ? std::nullopt : parse_u32(words.back());
    if (!number) return R::fail("Can't parse formula type from '" + *entry->type + "'");

    const std::vector<double> c = parse_coefficients(entry->coefficients);
    const std::vector<double> range = parse_coefficients(entry->wavelength_range);

    Glass glass;
    if (*number == 2) {
        // n^2 - 1 = c0 + sum of (c1, c2), (c3, c4), ... Sellmeier terms; the
        // model holds exactly three terms and no constant, so anything more
        // would be dropped silently and give wrong indices.
        if (!c.empty() && c[0] != 0.0) {
            return R::fail("Formula 2 for " + who + " has a non-zero constant term; "
                           "only the pure three-term Sellmeier form is supported");
        }
        // Seven values are c0 plus three pairs. Eight or more fail, and the message counts size /
        // 2 terms, e.g. 9 values report 4.
        if (c.size() > 7) {
            return R::fail("Formula 2 for " + who + " has " + std::to_string(c.size() / 2) +
                           " Sellmeier terms; at most 3 are supported");
        }
        auto at = [&](std::size_t i) { return i < c.size() ? c[i] : 0.0; };
        // Missing trailing values read as 0: five coefficients give a third term of (0, 0), and
        // six give (c5, 0).
        glass.formula = SellmeierFormula{at(1), at(2), at(3), at(4), at(5), at(6)};
    } else if (*number == 3) {
        PolynomialFormula p;
        // Formula 3 takes c0 as the constant, or 1.0 with no coefficients, and each following pair
        // as one term. An odd last value is dropped: 6 values give the constant and two terms,
        // with c5 unused.
        p.a = c.empty() ? 1.0 : c[0];
        for (std::size_t i = 1; i + 1 < c.size(); i += 2) p.terms.emplace_back(c[i], c[i + 1]);
        glass.formula = std::move(p);
    } else {
        // Any other formula number fails the glass, even when the coefficients parsed.
        return R::fail("Unsupported formula type " + std::to_string(*number) + " for " + who);
    }

    // SPECS values win over computed ones. The Vd fallback uses this nd, which may itself come
    // from SPECS, together with the model's indices at the F and C lines.
    const double nd = file.specs && file.specs->nd ? *file.specs->nd : glass.refractive_index(kLineD);
    glass.nd = nd;
    glass.vd = file.specs && file.specs->vd
                   ? *file.specs->vd
                   : abbe_number(nd, glass.refractive_index(kLineF), glass.refractive_index(kLineC));
    glass.name = who;
    glass.catalog = std::string(folder);
    // Only the first two range values are used. With fewer, wl_min_um and wl_max_um keep whatever
    // Glass sets them to.
    if (range.size() >= 2) {
        glass.wl_min_um = range[0];
        glass.wl_max_um = range[1];
    }
    return R::ok(std::move(glass));
}

// ---------------------------------------------------------------- catalogue

GlassCatalog::GlassCatalog(fs::path base_dir) : base_dir_(std::move(base_dir)) {
    // Folders are taken in kMakerFolders order, and try_emplace keeps the first entry for a key,
    // so a name found in an earlier folder wins. A missing folder, or one that cannot be listed,
    // is skipped without failing the catalogue.
    for (std::string_view folder : kMakerFolders) {
        std::error_code ec;
        const fs::path dir = base_dir_ / folder;
        if (!fs::is_directory(dir, ec)) continue;
        fs::directory_iterator it(dir, ec);
        if (ec) continue;
        // Listing order is the file system's; sort so that which of two
        // colliding files wins does not depend on it.
        std::vector<fs::path> files;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            // An error while listing stops this folder but keeps the files already collected.
            if (ec) break;
            files.push_back(it->path());
        }
        // Filenames sort by their bytes: "N-BK7.yml" sorts before "n-bk7.yml", both map to key
        // "N-BK7", and the first one wins.
        std::sort(files.begin(), files.end(),
                  [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
        for (fs::path& file : files) {
            // The extension comparison is case-sensitive, so ".YML" and ".yaml" files are not
            // indexed.
            if (file.extension() != ".yml") continue;
            const std::string stem = file.stem().string();
            // A stem that is not valid UTF-8 is skipped, so glass_key only ever works on valid
            // text.
            if (!is_valid_utf8(stem)) continue;
            index_.try_emplace(glass_key(stem), CatalogEntry{std::string(folder), std::move(file)});
        }
    }
}

// Any spelling that glass_key maps to the same key finds the same file; the caller's name is kept
// for messages.
Fallible<Glass> GlassCatalog::get(std::string_view name) { return get_by_key(glass_key(name), name); }

Fallible<Glass> GlassCatalog::get_by_key(const std::string& key, std::string_view name) {
    using R = Fallible<Glass>;
    // The lookup and the store are two separate cache_.with calls with the file read between them.
    // A hit returns a copy of the cached Glass.
    auto cached = cache_.with([&](StringMap<Glass>& cache) -> std::optional<Glass> {
        auto it = cache.find(key);
        if (it == cache.end()) return std::nullopt;
        return it->second;
    });
    // An empty outer result from cache_.with is reported as an unavailable cache; an empty inner
    // result is a miss.
    if (!cached) return R::fail("The glass cache is unavailable after an earlier failure");
    if (*cached) return R::ok(std::move(**cached));

    const auto entry = index_.find(key);
    if (entry == index_.end()) return R::fail("Glass '" + std::string(name) + "' not found in catalog");
    R glass = read_glass_file(entry->second, name);
    if (!glass) return glass;
    // try_emplace leaves any entry already stored under the key in place, and this call still
    // returns the glass it read.
    const bool stored = cache_.with([&](StringMap<Glass>& cache) { cache.try_emplace(key, *glass.value); });
    if (!stored) return R::fail("The glass cache is unavailable after an earlier failure");
    return glass;
}

Fallible<SellmeierCoeffs> GlassCatalog::sellmeier_by_key(std::string_view key, std::string_view name) {
    using R = Fallible<SellmeierCoeffs>;
    // On a hit the coefficients are converted inside the cache call, so the whole Glass is not
    // copied out.
    auto cached = cache_.with([&](StringMap<Glass>& cache) -> std::optional<SellmeierCoeffs> {
        auto it = cache.find(key);
        if (it == cache.end()) return std::nullopt;
        return it->second.to_sellmeier();
    });
    if (!cached) return R::fail("The glass cache is unavailable after an earlier failure");
    if (*cached) return R::ok(**cached);
    // On a miss, get_by_key loads and caches the glass, so the next call for the key hits.
    auto glass = get_by_key(std::string(key), name);
    if (!glass) return R::fail(std::move(glass.error));
    return R::ok(glass.value->to_sellmeier());
}

std::vector<GlassSummary> GlassCatalog::scan_all() {
    // The first non-empty result is kept and returned as a copy. An empty result is rebuilt on
    // every call.
    if (!summaries_.empty()) return summaries_;
    struct Row {
        std::string sort_key;
        GlassSummary summary;
    };
    std::vector<Row> rows;
    rows.reserve(index_.size());
    for (const auto& [key, entry] : index_) {
        // Each file is parsed directly, neither reading nor filling cache_. The index key is
        // passed as the name used in errors and in Glass::name.
        auto glass = read_glass_file(entry, key);
        // Files that fail to read or parse are left out of the list without a message.
        if (!glass) continue;
        const Glass& g = *glass.value;
        const double nd = g.nd ? *g.nd : g.refractive_index(kLineD);
        const double vd = g.compute_vd();
        // The negated test also drops a NaN nd, since NaN >= 1.0 is false.
        if (!(nd >= 1.0)) continue;
        std::string name = entry.path.stem().string();
        // Rows sort by the upper-cased stem but show the stem as written. nd is rounded to 6
        // decimals and vd to 4, e.g. 1.5168049 becomes 1.516805.
        rows.push_back(Row{upper_case(name), GlassSummary{std::move(name), entry.folder,
                                                          round_to(nd, 1e6), round_to(vd, 1e4)}});
    }
    // The stable sort keeps rows whose upper-cased stems are equal in index_ iteration order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.sort_key < b.sort_key; });
    std::vector<GlassSummary> out;
    out.reserve(rows.size());
    for (Row& r : rows) out.push_back(std::move(r.summary));
    summaries_ = out;
    return out;
}

std::vector<std::string> GlassCatalog::search(std::string_view query) const {
    // The query is normalized like the keys, so "bk 7" becomes "BK7" and matches "N-BK7". An empty
    // query matches every key.
    const std::string q = glass_key(query);
    std::vector<std::string> keys;
    for (const auto& [key, entry] : index_) {
        if (key.find(q) != std::string::npos) keys.push_back(key);
    }
    // Matching keys are returned in byte order, whatever the index's own order.
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace app_lib::prismor
