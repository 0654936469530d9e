/*
 * Validates and repairs UTF-8 with one decoder, sequence_length, which measures the sequence at a
 * given index. find_utf8_error and replace_invalid_utf8 both walk the text with it, stepping by
 * the length it returns.
 */
#include "utf8.hpp"

namespace app_lib {

namespace {

// Length of the valid sequence starting at s[i], or 0 with *valid set to the
// number of bytes that were still acceptable.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t* valid) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    *valid = 0;
    if (c < 0x80) return 1;
    std::size_t len;
    // lo and hi narrow only the second byte: E0 needs A0 or more and F0 needs 90 or more to refuse
    // overlong forms, ED stops at 9F to refuse surrogates, and F4 stops at 8F to stay at or below
    // U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else return 0;
    for (std::size_t j = 1; j < len; ++j) {
        // A sequence cut off by the end of the text is invalid, with *valid counting the
        // continuation bytes accepted so far.
        if (i + j >= s.size()) return 0;
        const unsigned char cc = static_cast<unsigned char>(s[i + j]);
        if (cc < (j == 1 ? lo : 0x80) || cc > (j == 1 ? hi : 0xBF)) return 0;
        *valid = j;
    }
    return len;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    std::size_t valid = 0;
    return sequence_length(s, i, &valid);
}

std::optional<Utf8Error> find_utf8_error(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t valid = 0;
        std::size_t len = sequence_length(s, i, &valid);
        if (len == 0) return Utf8Error{i, valid};
        i += len;
    }
    return std::nullopt;
}

std::string replace_invalid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t valid = 0;
        std::size_t len = sequence_length(s, i, &valid);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Skips the lead byte and its accepted continuation bytes but not the byte that
            // failed, so E2 82 41 gives one U+FFFD followed by A.
            i += valid + 1;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

}  // namespace app_lib
