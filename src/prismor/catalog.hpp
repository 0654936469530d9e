// The glass catalogue on disk: one YAML file per glass in one folder per
// maker, indexed by glass key, parsed on demand into a cache, listed whole
// for the catalogue browser and searched by name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "guarded.hpp"
#include "prismor/glass.hpp"

namespace YAML {
class Node;
}

namespace app_lib::prismor {

// The maker folders, in the order that decides which maker owns a name.
inline constexpr std::string_view kMakerFolders[] = {"schott", "ohara", "cdgm",
                                                     "hikari", "hoya",  "sumita"};

// Full Unicode upper-case mapping (so "ß" becomes "SS"); nothing else changes.
std::string upper_case(std::string_view text);

// The catalogue's name key: upper-cased, every space removed.
std::string glass_key(std::string_view name);

// A value or the message saying why there is none.
template <class T>
struct Fallible {
    std::optional<T> value;
    std::string error;

    static Fallible ok(T v) { return Fallible{std::move(v), {}}; }
    static Fallible fail(std::string message) { return Fallible{std::nullopt, std::move(message)}; }
    explicit operator bool() const { return value.has_value(); }
};

struct GlassSummary {
    std::string name;
    std::string catalog;
    double nd = 0;
    double vd = 0;
};

// Transparent hashing, so lookups by string_view allocate nothing.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

struct CatalogEntry {
    std::string folder;
    std::filesystem::path path;
};

class GlassCatalog {
public:
    // Indexes base_dir/<maker>/*.yml; a missing directory gives an empty index.
    explicit GlassCatalog(std::filesystem::path base_dir);

    // The glass of that name, from the cache or freshly read and parsed.
    Fallible<Glass> get(std::string_view name);

    // The tracer's coefficients of a catalogue glass, by its key, without
    // copying the cached record; fails as get does.
    Fallible<SellmeierCoeffs> sellmeier_by_key(std::string_view key, std::string_view name);

    // Every readable glass with nd >= 1, rounded, sorted by upper-cased name;
    // computed once (an empty result is not kept).
    std::vector<GlassSummary> scan_all();

    // The index keys containing the query's key (sorted).
    std::vector<std::string> search(std::string_view query) const;

    const std::filesystem::path& base_dir() const { return base_dir_; }
    const StringMap<CatalogEntry>& index() const { return index_; }
    Guarded<StringMap<Glass>>& cache() { return cache_; }

private:
    Fallible<Glass> get_by_key(const std::string& key, std::string_view name);

    std::filesystem::path base_dir_;
    std::vector<GlassSummary> summaries_;
    StringMap<CatalogEntry> index_;
    Guarded<StringMap<Glass>> cache_;
};

// Parses one glass file; the name and the maker folder go into the record.
Fallible<Glass> parse_glass_yaml(std::string_view text, std::string_view name, std::string_view folder);

// A YAML number as a one-element list; a string as its whitespace-separated
// decimal numbers (other pieces skipped); anything else as an empty list.
std::vector<double> parse_coefficients(const YAML::Node& value);

// The numbers of one whitespace-separated string, pieces that are not
// numbers skipped.
std::vector<double> parse_number_list(std::string_view text);

}  // namespace app_lib::prismor
