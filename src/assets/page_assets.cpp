/*
 * Finds the page files compiled into the program by URL path and inflates their zlib data on first
 * request. Each result is cached for the rest of the process under the asset's address.
 */
#include "assets/page_assets.hpp"

#include <map>
#include <mutex>

#include <zlib.h>

namespace app_lib::assets {

// Strips every leading slash, so "//app.js" finds "app.js". The lookup is a linear scan in
// `page_assets` order.
const Asset* find_asset(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    for (const Asset& a : page_assets()) {
        if (a.path == path) return &a;
    }
    return nullptr;
}

const std::string& contents(const Asset& asset) {
    // The lock makes first-time inflation and insertion into the map safe when several callers
    // arrive at once. References already returned stay valid because std::map never moves its
    // nodes.
    static std::mutex mutex;
    static std::map<const Asset*, std::string> inflated;
    std::lock_guard<std::mutex> lock(mutex);
    auto [it, fresh] = inflated.try_emplace(&asset);
    if (fresh) {
        std::string& out = it->second;
        out.resize(asset.size);
        // `length` carries the buffer size in and the inflated byte count out.
        uLongf length = static_cast<uLongf>(asset.size);
        int rc = ::uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                              reinterpret_cast<const Bytef*>(asset.deflated.data()),
                              static_cast<uLong>(asset.deflated.size()));
        // The stream was written by the build; a mismatch means a broken build.
        if (rc != Z_OK) out.clear();
        else out.resize(length);
    }
    return it->second;
}

}  // namespace app_lib::assets
