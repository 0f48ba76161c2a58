/*
 * Names and recognises the temporary files of an update, finds the program to replace, and tags
 * errors with the step that failed. The prefix builders and the recognisers share the constants in
 * install.h, so a name made from a prefix plus six random characters is later matched by the same
 * rule. A step travels as the integer code of an Error: failed_at writes it and install_step_of
 * reads it back.
 */
#include "services/updater/install.h"

#include "base/own_executable.h"
#include "base/xdg.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace orvane::updater {

namespace {

// The six characters that mkdtemp, and our own names made like it, put in.
bool random_part(std::string_view text) {
    return text.size() == 6 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

} // namespace

std::string package_dir_prefix(std::string_view extension) {
    return std::string(kPackageDirPrefix) + std::string(extension) + "-";
}

std::string new_appimage_prefix(std::string_view program) {
    return "." + std::string(program) + std::string(kNewAppImageMark);
}

// "orvane-update-deb-a1B2c3" leaves "deb-a1B2c3" after the prefix, which splits at index 3 into
// "deb" and six alphanumerics, so it matches.
bool is_own_scratch_name(std::string_view name) {
    if (name.starts_with(kBackupDirPrefix))
        return random_part(name.substr(kBackupDirPrefix.size()));
    if (!name.starts_with(kPackageDirPrefix))
        return false;
    // The package kind's extension, a dash, the random part.
    std::string_view rest = name.substr(kPackageDirPrefix.size());
    auto dash = rest.find('-');
    // A dash at 0 means an empty extension, which the all_of below would accept, being true for an
    // empty range.
    if (dash == std::string_view::npos || dash == 0)
        return false;
    std::string_view extension = rest.substr(0, dash);
    bool letters = std::all_of(extension.begin(), extension.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    return letters && random_part(rest.substr(dash + 1));
}

bool is_own_new_appimage_name(std::string_view name, std::string_view program) {
    // Without a program name the prefix would shrink to "..update-", tied to no particular file.
    if (program.empty())
        return false;
    std::string prefix = new_appimage_prefix(program);
    return name.starts_with(prefix) && random_part(name.substr(prefix.size()));
}

Result<fs::path> install_target() {
    // APPIMAGE goes first because the AppImage runtime runs the executable from a mount, not from
    // the file to be replaced.
    if (const char* appimage = env("APPIMAGE"))
        return fs::path(appimage);
    return fs::path(ORVANE_TRY(own_executable_path()));
}

std::vector<fs::path> temp_locations(const fs::path& target) {
    std::vector<fs::path> out;
    out.emplace_back(env("TMPDIR") ? env("TMPDIR") : "/tmp");
    if (auto cache = xdg::cache_home(); !cache.empty())
        out.push_back(std::move(cache));
    // A bare file name has an empty parent path, so the current directory stands in for it.
    out.push_back(target.parent_path().empty() ? fs::path(".") : target.parent_path());
    return out;
}

Status check_package_version(std::string_view package_version, const SemVer& offered, const SemVer& running) {
    auto version = SemVer::parse(package_version);
    if (!version)
        return make_error("the package's own version `" + std::string(package_version) + "` is not a version");
    if (*version != offered)
        return make_error("the package is version " + version->to_string() + ", not the offered version " +
                          offered.to_string());
    // The version equals the offered one by now, so this rejects an offer of the running version
    // too: 1.2.0 over 1.2.0 fails here.
    if (!(*version > running))
        return make_error("the package's version " + version->to_string() + " is not newer than the running version " +
                          running.to_string());
    return {};
}

std::string_view install_step_name(InstallStep step) {
    switch (step) {
    case InstallStep::Target: return "target";
    case InstallStep::Format: return "format";
    case InstallStep::PackageVersion: return "package version";
    case InstallStep::Scratch: return "scratch directory";
    case InstallStep::Authenticate: return "authentication";
    case InstallStep::PrivateCopy: return "private copy";
    case InstallStep::Digest: return "digest";
    case InstallStep::PackageTool: return "package tool";
    case InstallStep::Backup: return "backup";
    case InstallStep::Write: return "write";
    case InstallStep::Sync: return "sync";
    case InstallStep::Rename: return "rename";
    }
    return "unknown";
}

std::optional<InstallStep> install_step_of(const Error& error) {
    // Relies on Target and Rename staying the first and last steps, 1 and 12; code 0 gives
    // nullopt.
    if (error.code < static_cast<int>(InstallStep::Target) || error.code > static_cast<int>(InstallStep::Rename))
        return std::nullopt;
    return static_cast<InstallStep>(error.code);
}

Error failed_at(InstallStep step, Error error) {
    // Replaces whatever code the error had, so the last call to mark it decides the step; the
    // message is untouched.
    error.code = static_cast<int>(step);
    return error;
}

} // namespace orvane::updater
