// The three optional arguments that select a command's field mode, decoded
// in the command table's order: "fieldType", "objectDist", "objectNa".
#pragma once

#include "analysis/setup.hpp"
#include "bridge/json_codec.hpp"

namespace app_lib::analysis {

inline FieldMode decode_field_mode(const json::Args& args) {
    const auto field_type = args.opt<std::string>("fieldType");
    const auto object_dist = args.opt<double>("objectDist");
    const auto object_na = args.opt<double>("objectNa");
    return field_mode(field_type, object_dist, object_na);
}

}  // namespace app_lib::analysis
