// The page files compiled into the program: each one zlib-compressed under
// its URL path ("index.html", "app.js", "vendor/chart.umd.js",
// "images/splashlogo.png", ...). Both hosts serve the page from here; nothing
// of it is read from disk at run time.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace app_lib::assets {

struct Asset {
    std::string_view path;      // URL path without the leading "/"
    std::string_view mime;      // Content-Type
    std::string_view deflated;  // zlib stream (RFC 1950)
    std::size_t size;           // bytes after inflating
};

// Every page file (generated at build time).
std::span<const Asset> page_assets();

// The file at this URL path ("" and "/" name index.html), or null.
const Asset* find_asset(std::string_view path);

// The file's bytes, inflated once and kept for the life of the process.
const std::string& contents(const Asset& asset);

}  // namespace app_lib::assets
