// The get_operand_values command: the current value of every merit operand.
#include "bridge/commands.hpp"
#include "optim/operands.hpp"

namespace app_lib::commands {

Reply get_operand_values(const json::Args& args, AppHandle&) {
    const auto surfaces = args.req<std::vector<JsSurface>>("surfaces");
    const auto fields = args.req<std::vector<double>>("fields");
    const auto wavelengths = args.req<std::vector<double>>("wavelengths");
    // primaryWlIdx is read as a count. An index past the wavelength list makes primary_wavelength
    // fall back to 0.5876.
    const auto primary_wl_idx = args.count("primaryWlIdx");
    const auto operands = args.req<std::vector<JsOperand>>("operands");
    // Any negative weight refuses the whole command, with a message naming the first such operand,
    // before anything is traced.
    if (auto refused = operand_weight_error(operands)) return Reply::error(*refused);
    return reply_value(app_lib::get_operand_values(surfaces, fields, wavelengths, primary_wl_idx, operands));
}

}  // namespace app_lib::commands
