/*
 * Looks for a newer release, downloads its package, verifies it and installs it. A check asks the
 * endpoints in order until one settles the question, then turns the manifest into an offer that
 * carries the address, signature and request settings the download reuses. The download collects
 * the body in memory and hands it out only once the signature verifies against the configured key.
 * The install works from those bytes and the offered version, and has the package's own version
 * checked before anything is put in place. These methods are const and keep no state between
 * calls, so what links the steps is the offer and the package that the caller holds.
 */
#include "services/updater/updater.h"

#include "base/logger.h"
#include "base/text.h"
#include "core/build_version.h"
#include "services/updater/appimage_replace.h"
#include "services/updater/install.h"
#include "services/updater/minisign.h"
#include "services/updater/placeholders.h"
#include "services/updater/privileged_install.h"
#include "services/updater/url.h"

#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace orvane::updater {

namespace {

constexpr std::string_view kLogTarget = "orvane_updater";
// Beyond this a claimed Content-Length is not trusted to size the buffer.
constexpr std::uint64_t kMaxReserve = std::uint64_t(2) << 30;

// The first header that does not parse fails the whole set. A check passes true for `replace` and
// goes through set; a download passes false and goes through append, so the two can treat a
// repeated name differently.
Result<HeaderSet> parse_headers(const HeaderPairs& pairs, bool replace) {
    HeaderSet set;
    for (const auto& [name, value] : pairs) {
        auto header = ORVANE_TRY(parse_header(name, value));
        if (replace)
            set.set(std::move(header));
        else
            set.append(std::move(header));
    }
    return set;
}

// No value means the length is unknown, which is not an error: the download then goes ahead
// without reserving and reports a null contentLength.
std::optional<std::uint64_t> content_length(const std::optional<std::string>& raw) {
    if (!raw || raw->empty())
        return std::nullopt;
    for (unsigned char c : *raw) {
        if (c < 0x21 || c > 0x7E)
            return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(raw->data(), raw->data() + raw->size(), value);
    // The whole text must be the number: "12abc" stops before its end, and a value past 64 bits
    // sets ec. Either way the length counts as unknown.
    if (ec != std::errc() || end != raw->data() + raw->size())
        return std::nullopt;
    return value;
}

// Large packages fill their buffer through huge pages where the kernel
// offers them on request: a few hundred page faults instead of tens of
// thousands keep the download as fast as the network.
void advise_huge_pages(void* data, size_t size) {
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    // Only whole 2 MiB pages inside the buffer are advised, so the start rounds up and the end
    // down. For data at 0x201000 and a size of 0x500000, begin is 0x400000 and end is 0x600000:
    // one huge page.
    auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
    // A small buffer may hold no whole huge page, leaving end at or below begin; the test also
    // keeps the unsigned difference from wrapping. The result of madvise is ignored because the
    // download works without it.
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

// With 1.4.0 running, 1.5.0 is offered either way, 1.3.0 only when downgrades are allowed, and
// 1.4.0 itself in neither case.
bool should_update(const SemVer& current, const SemVer& candidate, bool allow_downgrades) {
    if (allow_downgrades)
        return candidate != current;
    return candidate > current;
}

HttpRequest Updater::base_request(std::string url, const RequestSettings& request) const {
    HttpRequest out;
    out.url = std::move(url);
    out.headers = request.headers;
    out.timeout_ms = request.timeout_ms;
    out.proxy = request.proxy;
    out.allow_insecure_redirects = settings_.insecure_transport;
    return out;
}

// A null pointer in a successful result means there is no update, either because an endpoint
// answered 204 or because the release is not one to offer. Headers and proxy are parsed first, so
// bad options fail before any request is made.
Result<std::shared_ptr<OfferedUpdate>> Updater::check(const CheckOptions& options) const {
    RequestSettings request;
    if (options.headers)
        request.headers = ORVANE_TRY(parse_headers(*options.headers, true));
    request.timeout_ms = options.timeout_ms;
    if (options.proxy)
        request.proxy = ORVANE_TRY(parse_url(*options.proxy)).text;

    if (settings_.endpoints.empty())
        return make_error("Updater does not have any endpoints set.");

    // The Accept default belongs to this request only; a download made from
    // the offered update asks for its own default.
    RequestSettings check_request = request;
    if (!check_request.headers.has("accept"))
        check_request.headers.set({"accept", "application/json"});
    PlaceholderValues values{current_.to_string(), options.target.value_or(std::string(kOs)), std::string(kArch),
                             std::string(package_kind_url_name(kind_))};

    auto found = ORVANE_TRY(find_release(check_request, values));
    if (!found)
        return std::shared_ptr<OfferedUpdate>();
    return make_offer(std::move(*found), options, std::move(request));
}

Result<std::optional<Updater::FoundRelease>> Updater::find_release(const RequestSettings& request,
                                                                   const PlaceholderValues& values) const {
    // Holds the latest transport, size or manifest error for when no endpoint succeeds. A plain
    // bad status does not set it, so if that is all the endpoints gave, the general message at the
    // end is returned.
    std::optional<Error> remembered;
    for (const auto& endpoint : settings_.endpoints) {
        auto url = ORVANE_TRY(parse_url(substitute_placeholders(endpoint.text, values)));
        const std::string logged_url = log::loggable_url(url.text);
        ORVANE_DEBUG(kLogTarget, "checking for updates ", logged_url);

        std::string body;
        bool too_large = false;
        auto head = http_get(
            base_request(url.text, request), [](const ResponseHead& h) { return h.status >= 200 && h.status <= 299; },
            [&](std::span<const std::uint8_t> chunk) {
                // Tested before appending, so the body never grows past the limit; exactly 1048576
                // bytes still pass.
                if (body.size() + chunk.size() > kMaxManifestBytes) {
                    too_large = true;
                    return false;
                }
                body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                return true;
            });
        // Turns a body cut short into an error, so that the branch below moves on to the next
        // endpoint and the partial text is never parsed.
        if (head && too_large)
            head = make_error("the update manifest at " + url.text + " is larger than " +
                              std::to_string(kMaxManifestBytes) + " bytes");
        if (!head) {
            // The page gets the whole text; the log, the address without
            // what may sign someone in.
            ORVANE_ERROR(kLogTarget, "failed to check for updates: ",
                         text::replace_all(head.error().message, url.text, logged_url));
            // Taken only after the log line above has read the message.
            remembered = head.take_error();
            continue;
        }
        if (head->status < 200 || head->status > 299) {
            ORVANE_ERROR(kLogTarget, "update endpoint did not respond with a successful status code");
            continue;
        }
        // Must come before parsing, since a 204 has no body to parse. It is a final answer: later
        // endpoints are not asked.
        if (head->status == 204) {
            ORVANE_DEBUG(kLogTarget, "update endpoint returned 204 No Content");
            return std::optional<FoundRelease>();
        }
        Json manifest;
        try {
            manifest = Json::parse(body);
        } catch (const Json::exception& e) {
            // Text that is not JSON ends the check here, while JSON that does not make a valid
            // manifest lets the next endpoint try.
            return make_error(std::string("error decoding response body: ") + e.what());
        }
        ORVANE_DEBUG(kLogTarget, "update response: ", manifest.dump());
        auto parsed = parse_manifest(manifest);
        if (!parsed) {
            ORVANE_ERROR(kLogTarget, "failed to deserialize update response: ", parsed.error().message);
            remembered = parsed.take_error();
            continue;
        }
        ORVANE_DEBUG(kLogTarget, "parsed release response ", describe(parsed.value()));
        return std::optional<FoundRelease>(FoundRelease{std::move(parsed).value(), std::move(manifest)});
    }
    if (remembered)
        return std::move(*remembered);
    return make_error("Could not fetch a valid release JSON from the remote");
}

Result<std::shared_ptr<OfferedUpdate>> Updater::make_offer(FoundRelease found, const CheckOptions& options,
                                                           RequestSettings request) const {
    // A reference into `found`, which must outlive it. Further down only the manifest is moved
    // out, so the release stays readable.
    const Release& release = found.release;
    if (!should_update(current_, release.version, options.allow_downgrades))
        return std::shared_ptr<OfferedUpdate>();

    // Looked up after the version test, so a manifest without an entry for this platform is an
    // error only when its release would be offered.
    auto match = ORVANE_TRY(find_platform(release, options.target, kOs, kArch, kind_));
    // The package travels as the check did: over https, plain http only in
    // the loopback builds that allow it, and no other scheme at all.
    auto package_url = ORVANE_TRY(parse_url(match.entry.url));
    if (package_url.scheme != "https" && !(settings_.insecure_transport && package_url.scheme == "http"))
        return make_error("The update package URL must use a secure protocol like `https`, not `" + package_url.scheme +
                          ":`.");
    auto update = std::make_shared<OfferedUpdate>();
    update->current_version = current_;
    update->version = release.version;
    update->date = release.pub_date;
    update->notes = release.notes;
    update->raw_json = std::move(found.manifest);
    update->download_url = match.entry.url;
    update->signature = match.entry.signature;
    update->target = match.key;
    update->request = std::move(request);
    return update;
}

Result<Json> check_result(std::uint32_t rid, const OfferedUpdate& update) {
    Json out = Json::object();
    out["rid"] = rid;
    out["currentVersion"] = update.current_version.to_string();
    out["version"] = update.version.to_string();
    // A missing date or body is written as null, so the keys are always present. A date that
    // cannot be formatted fails the whole result.
    if (update.date)
        out["date"] = ORVANE_TRY(format_rfc3339(*update.date));
    else
        out["date"] = nullptr;
    out["body"] = update.notes ? Json(*update.notes) : Json(nullptr);
    out["rawJson"] = update.raw_json;
    return out;
}

Result<std::shared_ptr<DownloadedPackage>>
Updater::download(const OfferedUpdate& update, const DownloadOptions& options, const EventSink& emit) const {
    RequestSettings request = update.request;
    if (options.headers)
        request.headers = ORVANE_TRY(parse_headers(*options.headers, false));
    // Without a timeout of its own the download keeps the check's; the proxy always comes from the
    // check.
    if (options.timeout_ms)
        request.timeout_ms = options.timeout_ms;
    if (!request.headers.has("accept"))
        request.headers.set({"accept", "application/octet-stream"});

    auto package = std::make_shared<DownloadedPackage>();
    auto& buffer = package->bytes;
    // Shared by the two callbacks: the head callback stores the length that the first chunk
    // reports in Started.
    std::optional<std::uint64_t> length;
    bool started = false;
    bool out_of_memory = false;
    auto head = http_get(
        base_request(update.download_url, request),
        [&](const ResponseHead& h) {
            if (h.status < 200 || h.status > 299)
                return false;
            // Stored before the size test, so Started reports a claimed length even when it is too
            // large to reserve.
            length = content_length(h.content_length);
            // One allocation up front keeps the peak near the package size.
            if (length && *length <= kMaxReserve) {
                // Failing to reserve is not fatal: the buffer can still grow chunk by chunk.
                try {
                    buffer.reserve(static_cast<size_t>(*length));
                    // Takes the capacity because the size is still zero, and comes before the
                    // first chunk so that the advice precedes the writes.
                    advise_huge_pages(buffer.data(), buffer.capacity());
                } catch (const std::bad_alloc&) {
                }
            }
            return true;
        },
        [&](std::span<const std::uint8_t> chunk) {
            // Sent with the first chunk, so a successful download with an empty body emits
            // Finished alone.
            if (!started) {
                started = true;
                emit(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
            }
            try {
                buffer.insert(buffer.end(), chunk.begin(), chunk.end());
            } catch (const std::bad_alloc&) {
                // The exception is caught here and kept as a flag, which becomes an error after
                // the transfer.
                out_of_memory = true;
                return false;
            }
            emit(Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
            return true;
        });
    if (!head)
        return head.take_error();
    if (out_of_memory)
        return make_error("not enough memory to hold the update package");
    if (head->status < 200 || head->status > 299)
        return make_error("`Download request failed with status: " + status_text(head.value()) + "`");
    // Gives spare memory back only when more than 64 MiB lies unused: 100 MiB of data in a 200 MiB
    // buffer is shrunk, in a 150 MiB buffer it is left alone.
    if (started && buffer.size() < buffer.capacity() && buffer.capacity() > buffer.size() + (64u << 20))
        buffer.shrink_to_fit();
    // Marks the end of the transfer, not of the verification: the call can still fail on the
    // signature after this event.
    emit(Json{{"event", "Finished"}});

    ORVANE_TRY_VOID(minisign::verify_encoded(settings_.pubkey, update.signature, buffer));
    return package;
}

// Every failure found here is tagged with its install step. The target is settled first, so
// without one no package is inspected and no administrator rights are asked for.
Status Updater::install(std::span<const std::uint8_t> bytes, const SemVer& offered) const {
    auto target = install_target();
    if (!target)
        return failed_at(InstallStep::Target, target.take_error());
    // Shared by the Debian and RPM cases, which first test the format. Both version steps come
    // before the privileged one, so a mismatch ends the install without an authentication prompt.
    auto packaged = [&](const PackageTool& tool) -> Status {
        // The signature vouches for the bytes, not for which release they
        // are: the package's own version must be the one offered.
        auto version = read_package_version(bytes, tool);
        if (!version)
            return failed_at(InstallStep::PackageVersion, version.take_error());
        if (auto checked = check_package_version(*version, offered, current_); !checked)
            return failed_at(InstallStep::PackageVersion, checked.take_error());
        return install_with_privileges(bytes, tool, *target);
    };
    const Error bad_format = failed_at(InstallStep::Format, make_error("invalid updater binary format"));
    switch (kind_) {
    case PackageKind::Deb:
        if (!is_deb_package(bytes)) {
            ORVANE_WARN(kLogTarget, "update is not a valid deb package");
            return bad_format;
        }
        return packaged({"dpkg", "-i", "deb"});
    case PackageKind::Rpm:
        if (!is_rpm_package(bytes))
            return bad_format;
        return packaged({"rpm", "-U", "rpm"});
    // Every kind other than Deb and Rpm is handled as an AppImage, and is replaced without the
    // privileged package tool.
    default: {
        auto program = AppImageProgram::of(bytes);
        if (!program)
            return failed_at(InstallStep::Format, program.take_error());
        // As for a package: the signature vouches for the bytes, and the
        // program's own version marker says which release they are.
        auto version = config::version_in_program(program->bytes());
        if (!version)
            return failed_at(InstallStep::PackageVersion, make_error(std::string(kVersionUnread)));
        if (auto checked = check_package_version(*version, offered, current_); !checked)
            return failed_at(InstallStep::PackageVersion, checked.take_error());
        return replace_appimage(program->bytes(), program->own_mode(), *target);
    }
    }
}

} // namespace orvane::updater
