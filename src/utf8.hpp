// UTF-8 validity, for text that comes from files and tools.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib {

// Where the first invalid sequence starts and how many bytes of it were
// valid, or nullopt when the whole text is valid UTF-8.
struct Utf8Error {
    std::size_t index;
    std::size_t valid_len;
};
std::optional<Utf8Error> find_utf8_error(std::string_view s);

inline bool is_valid_utf8(std::string_view s) { return !find_utf8_error(s); }

// Length of the valid sequence that starts at s[i] (1 to 4), or 0 when it is
// not one: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// The text with every invalid sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view s);

}  // namespace app_lib
