// Update commands: the check, the installer download and the hand-off.
#include "bridge/commands.hpp"
#include "update/installer.hpp"
#include "update/update_check.hpp"

namespace app_lib::update {
// Names the UpdateCheckResult fields that reply_value turns into the update_check reply.
JSON_RECORD(UpdateCheckResult, has_update, latest_version, release_date_unix, download_url, is_forced,
            days_remaining, notes, pre_downloaded)
}  // namespace app_lib::update

namespace app_lib::commands {

Reply update_check(const json::Args&, AppHandle&) { return reply_value(update::check_update()); }

Reply update_download_only(const json::Args& args, AppHandle&) {
    const std::string url = args.req<std::string>("downloadUrl");

    auto saved = update::download_only(url);
    // Alternative 1 carries the failure text and becomes an error reply; otherwise alternative 0,
    // the saved download, is sent back as the value.
    if (saved.index() == 1) return Reply::error(std::get<1>(saved));
    return Reply::value(json::Json(std::get<0>(saved)));
}

Reply update_install_downloaded(const json::Args&, AppHandle&) {
    // An empty optional means the hand-off succeeded, which is answered with a null value.
    if (auto failure = update::install_downloaded()) return Reply::error(*failure);
    return Reply::value(nullptr);
}

}  // namespace app_lib::commands
