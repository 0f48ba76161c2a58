#include "services/updater/install.h"

#include "base/own_executable.h"
#include "base/xdg.h"

namespace fs = std::filesystem;

namespace orvane::updater {

Result<fs::path> install_target() {
    if (const char* appimage = env("APPIMAGE"))
        return fs::path(appimage);
    return fs::path(ORVANE_TRY(own_executable_path()));
}

std::vector<fs::path> temp_locations(const fs::path& target) {
    std::vector<fs::path> out;
    out.emplace_back(env("TMPDIR") ? env("TMPDIR") : "/tmp");
    if (auto cache = xdg::cache_home(); !cache.empty())
        out.push_back(std::move(cache));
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
    if (error.code < static_cast<int>(InstallStep::Target) || error.code > static_cast<int>(InstallStep::Rename))
        return std::nullopt;
    return static_cast<InstallStep>(error.code);
}

Error failed_at(InstallStep step, Error error) {
    error.code = static_cast<int>(step);
    return error;
}

} // namespace orvane::updater
