#pragma once

// The update service's work, free of the window toolkit: check the
// endpoints for a newer release, download and verify its package, install
// it. The service glue decodes page arguments and runs these on workers.

#include "base/cpu_arch.h"
#include "base/semver.h"
#include "core/invocation.h"
#include "services/updater/http_client.h"
#include "services/updater/manifest.h"
#include "services/updater/package_kind.h"
#include "services/updater/settings.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::updater {

struct PlaceholderValues;

inline constexpr std::string_view kOs = "linux";
// A manifest is a few kilobytes; a larger answer is not read past this.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;
// The build target's name in the update server's platform keys.
inline constexpr std::string_view kArch = arch_update_name(build_cpu_arch());

struct RequestSettings {
    HeaderSet headers;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::string> proxy;
};

// An update that a check found, kept for the page under a resource id.
struct OfferedUpdate final : Resource {
    SemVer current_version;
    SemVer version;
    std::optional<DateTime> date;
    std::optional<std::string> notes;
    Json raw_json;
    std::string download_url;
    std::string signature;
    std::string target; // the platform key that matched
    RequestSettings request;
};

// The complete, verified bytes of one download.
struct DownloadedPackage final : Resource {
    std::vector<std::uint8_t> bytes;
};

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct CheckOptions {
    std::optional<HeaderPairs> headers;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::string> proxy;
    std::optional<std::string> target;
    bool allow_downgrades = false;
};

struct DownloadOptions {
    std::optional<HeaderPairs> headers; // replaces the check's headers entirely
    std::optional<std::uint64_t> timeout_ms;
};

// Receives the download events (Started, Progress, Finished) as JSON.
using EventSink = std::function<void(Json)>;

// Whether `candidate` is offered over `current`.
bool should_update(const SemVer& current, const SemVer& candidate, bool allow_downgrades);

class Updater {
  public:
    Updater(Settings settings, PackageKind kind, SemVer current_version)
        : settings_(std::move(settings)), kind_(kind), current_(std::move(current_version)) {}

    const Settings& settings() const { return settings_; }
    PackageKind kind() const { return kind_; }
    const SemVer& current_version() const { return current_; }

    // Null when there is no update.
    Result<std::shared_ptr<OfferedUpdate>> check(const CheckOptions& options) const;

    // Downloads and verifies; events go to `emit` in order.
    Result<std::shared_ptr<DownloadedPackage>> download(const OfferedUpdate& update, const DownloadOptions& options,
                                                        const EventSink& emit) const;

    // Installs by package kind over the install target, a Debian or RPM
    // package or an AppImage alike only when its own version is the offered
    // one and newer than this one.
    Status install(std::span<const std::uint8_t> bytes, const SemVer& offered) const;

  private:
    // The manifest the first endpoint that answers offers, with its text;
    // none when an endpoint says there is nothing (204).
    struct FoundRelease {
        Release release;
        Json manifest;
    };
    Result<std::optional<FoundRelease>> find_release(const RequestSettings& request,
                                                     const PlaceholderValues& values) const;
    // The offer of a release newer than the running one (or another, where
    // downgrades are allowed) for this platform; none when there is none.
    Result<std::shared_ptr<OfferedUpdate>> make_offer(FoundRelease found, const CheckOptions& options,
                                                      RequestSettings request) const;
    HttpRequest base_request(std::string url, const RequestSettings& request) const;

    Settings settings_;
    PackageKind kind_;
    SemVer current_;
};

// The check result the page receives for an offered update under `rid`.
Result<Json> check_result(std::uint32_t rid, const OfferedUpdate& update);

} // namespace orvane::updater
