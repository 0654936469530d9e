// Downloading the installer an update check named, and handing it to the
// system once its detached Ed25519 signature verifies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace app_lib::update {

// The folder downloads go to: Downloads in the user's home.
std::string downloads_directory();

// The file name the installer is saved under: ours, with the version in it
// and the URL's extension, reduced to safe characters.
std::string installer_file_name(std::string_view url, std::string_view version);

// Where the detached signature of the installer at url is: ".sig" after the
// URL's path, before its query; the fragment is left out.
std::string signature_url(std::string_view url);

// Saves the installer (and its signature) in the Downloads folder, up to
// update_settings().max_installer_bytes, and removes the installers earlier
// downloads left there; answers the saved path, or the reason it failed.
std::variant<std::string, std::string> download_only(const std::string& url);

// Verifies the downloaded installer and starts the hand-off tool on it;
// answers nothing, or the reason it refused or failed.
std::optional<std::string> install_downloaded();

// True when sig (64 bytes) is a valid Ed25519 signature of data by key.
bool verify_signature(std::string_view data, std::string_view sig, const unsigned char (&key)[32]);

}  // namespace app_lib::update
