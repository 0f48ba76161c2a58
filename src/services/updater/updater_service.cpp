#include "services/updater/updater_service.h"

#include "core/app.h"
#include "core/args.h"
#include "services/updater/updater.h"

#include <string_view>
#include <utility>

namespace orvane::services {

using namespace orvane::updater;

namespace {

Result<DownloadOptions> download_options(const Invocation& call) {
    DownloadOptions options;
    options.headers = ORVANE_TRY(args::optional<HeaderPairs>(call, "headers"));
    options.timeout_ms = ORVANE_TRY(args::optional<std::uint64_t>(call, "timeout"));
    return options;
}

void check(const Updater& updater, Invocation& call) {
    auto run = [&]() -> Result<Json> {
        CheckOptions options;
        options.headers = ORVANE_TRY(args::optional<HeaderPairs>(call, "headers"));
        options.timeout_ms = ORVANE_TRY(args::optional<std::uint64_t>(call, "timeout"));
        options.proxy = ORVANE_TRY(args::optional<std::string>(call, "proxy"));
        options.target = ORVANE_TRY(args::optional<std::string>(call, "target"));
        options.allow_downgrades = ORVANE_TRY(args::optional<bool>(call, "allowDowngrades")).value_or(false);
        auto update = ORVANE_TRY(updater.check(options));
        if (!update)
            return Json(nullptr);
        // The result is made before the record is stored, so a date that
        // cannot be written leaves no record behind.
        auto result = ORVANE_TRY(check_result(0, *update));
        result["rid"] = call.resources->add(update);
        return result;
    };
    call.settle(run());
}

// Downloads for `download` and `download_and_install`; events go to the
// page's channel, which ends when the download does.
Result<std::shared_ptr<DownloadedPackage>> fetch(const Updater& updater, Invocation& call,
                                                 std::shared_ptr<OfferedUpdate>& update) {
    auto rid = ORVANE_TRY(args::required<std::uint32_t>(call, "rid"));
    auto channel = ORVANE_TRY(args::channel(call, "onEvent"));
    auto options = ORVANE_TRY(download_options(call));
    update = ORVANE_TRY(call.resources->get<OfferedUpdate>(rid));
    // A copy, so that concurrent downloads of one update do not share state.
    OfferedUpdate copy = *update;
    return updater.download(copy, options, [&](Json event) { channel->send(std::move(event)); });
}

void download(const Updater& updater, Invocation& call) {
    auto run = [&]() -> Result<Json> {
        std::shared_ptr<OfferedUpdate> update;
        auto package = ORVANE_TRY(fetch(updater, call, update));
        return Json(call.resources->add(std::move(package)));
    };
    call.settle(run());
}

void install(const Updater& updater, Invocation& call) {
    auto run = [&]() -> Status {
        auto update_rid = ORVANE_TRY(args::required<std::uint32_t>(call, "updateRid"));
        auto bytes_rid = ORVANE_TRY(args::required<std::uint32_t>(call, "bytesRid"));
        auto update = ORVANE_TRY(call.resources->get<OfferedUpdate>(update_rid));
        auto package = ORVANE_TRY(call.resources->get<DownloadedPackage>(bytes_rid));
        ORVANE_TRY_VOID(updater.install(package->bytes, update->version));
        // Released after success only, so a failed install can be retried.
        (void)call.resources->close(bytes_rid);
        return {};
    };
    call.settle(run());
}

void download_and_install(const Updater& updater, Invocation& call) {
    auto run = [&]() -> Status {
        std::shared_ptr<OfferedUpdate> update;
        auto package = ORVANE_TRY(fetch(updater, call, update));
        return updater.install(package->bytes, update->version);
    };
    call.settle(run());
}

// The page's commands, each run to its answer on a worker.
using Command = void (*)(const Updater&, Invocation&);
constexpr std::pair<std::string_view, Command> kCommands[] = {
    {"check", check},
    {"download", download},
    {"install", install},
    {"download_and_install", download_and_install},
};

Command find_command(std::string_view name) {
    for (const auto& [command, run] : kCommands) {
        if (command == name)
            return run;
    }
    return nullptr;
}

} // namespace

UpdaterService::UpdaterService() = default;
UpdaterService::~UpdaterService() = default;

Status UpdaterService::setup(App& app) {
    auto settings = settings_for(app.context().deployment);
    if (!settings)
        return make_error("plugins.updater: " + settings.error().message);
    updater_ = std::make_shared<const Updater>(std::move(settings).value(), current_package_kind(),
                                               app.context().package.version);
    return {};
}

void UpdaterService::use(std::shared_ptr<const Updater> updater) {
    updater_ = std::move(updater);
}

bool UpdaterService::run(Invocation& call) const {
    if (!updater_) {
        call.reject("the updater is not set up");
        return true;
    }
    Command command = find_command(call.command);
    if (!command)
        return false;
    command(*updater_, call);
    return true;
}

bool UpdaterService::handle(App& app, Invocation& call) {
    Command command = find_command(call.command);
    if (!command)
        return false;
    if (!updater_) {
        call.reject("the updater is not set up");
        return true;
    }
    // The worker keeps the updater alive even if the service goes first.
    // Transfers and package tools may take minutes: they run on a pool of
    // their own.
    app.spawn_call(
        std::move(call), [updater = updater_, command](Invocation& call) { command(*updater, call); },
        App::Pool::Transfer);
    return true;
}

} // namespace orvane::services
