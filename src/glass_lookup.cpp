// Placeholder until the catalogue and the registry are built: built-ins only.
#include "glass_lookup.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace app_lib {

std::optional<prismor::SellmeierCoeffs> lookup_glass(std::string_view name) {
    std::string key;
    for (char c : name) {
        if (c != ' ' && c != '-') key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    if (key == "F2") return prismor::SellmeierCoeffs{1.34533359, 0.209073176, 0.937357162, 0.00997743871, 0.0470450767, 111.886764};
    if (key == "NBK7" || key == "BK7") return prismor::SellmeierCoeffs{1.03961212, 0.231792344, 1.01046945, 0.00600069867, 0.0200179144, 103.560653};
    if (key == "SF2") return prismor::SellmeierCoeffs{1.47343127, 0.163681849, 1.36920899, 0.0109019098, 0.0585683687, 127.404933};
    if (key == "SF11") return prismor::SellmeierCoeffs{1.73759695, 0.313747346, 1.89878101, 0.013188707, 0.0623068142, 155.23629};
    if (key == "SK16" || key == "NSK16") return prismor::SellmeierCoeffs{1.34317774, 0.241144399, 0.994317969, 0.00704687339, 0.0229005, 92.7508526};
    return std::nullopt;
}

void register_custom_glass(std::string_view, double, double, double, double, double, double) {}

}  // namespace app_lib
