/*
 * Sets up the logger from the application's context and turns the page's log calls into logger
 * records. The job that handle spawns runs decode, which checks the arguments and takes the
 * severity from page_level, before anything is written. A bad argument rejects the call with its
 * reason and logs nothing.
 */
#include "services/log/log_service.h"

#include "base/logger.h"
#include "core/app.h"
#include "core/args.h"

#include <map>

namespace orvane::services {

namespace {

// The page numbers levels from least to most severe.
Result<log::Level> page_level(const Invocation& call) {
    auto number = ORVANE_TRY(args::required<Json>(call, "level"));
    // Only whole JSON numbers pass: 3 is Info, while 3.0 is a float and gets the type error. Whole
    // numbers outside the range, such as 0 or 6, reach the default case and get the value error.
    if (!number.is_number_integer())
        return make_error(args::invalid_args("level", call.command, args::invalid_type(number, "u16")));
    switch (number.get<std::int64_t>()) {
    case 1: return log::Level::Trace;
    case 2: return log::Level::Debug;
    case 3: return log::Level::Info;
    case 4: return log::Level::Warn;
    case 5: return log::Level::Error;
    default:
        return make_error(
            args::invalid_args("level", call.command, args::invalid_value(number, "one of: 1, 2, 3, 4, 5")));
    }
}

struct PageRecord {
    log::Level level;
    std::string target;
    std::string message;
};

// Checks run in order and the first failure is the one reported, so a call with both a bad level
// and a missing message hears only about the level.
Result<PageRecord> decode(const Invocation& call) {
    PageRecord record;
    record.level = ORVANE_TRY(page_level(call));
    record.message = ORVANE_TRY(args::required<std::string>(call, "message"));
    auto location = ORVANE_TRY(args::optional<std::string>(call, "location"));
    // The source file, line and key-value pairs travel with the record but
    // are not part of the written line; they are still checked.
    ORVANE_TRY(args::optional<std::string>(call, "file"));
    ORVANE_TRY(args::optional<std::uint32_t>(call, "line"));
    auto pairs = ORVANE_TRY(args::optional<Json>(call, "keyValues"));
    if (pairs && !pairs->is_object())
        return make_error(args::invalid_args("keyValues", call.command, args::invalid_type(*pairs, "a map")));
    // One value that is not a string, as in {"n": 1}, fails the whole call.
    if (pairs)
        for (const auto& [key, value] : pairs->items())
            if (!value.is_string())
                return make_error(args::invalid_args("keyValues", call.command, args::invalid_type(value, "a string")));
    // A location of "app.js" gives the target "webview:app.js".
    record.target = location ? "webview:" + *location : "webview";
    return record;
}

} // namespace

Status LogService::setup(App& app) {
    const auto& context = app.context();
    return log::install_default(context.config.identifier, context.package.name);
}

bool LogService::handle(App& app, Invocation& call) {
    if (call.command != "log")
        return false;
    app.spawn_call(call, [](Invocation& call) {
        auto record = decode(call);
        if (!record) {
            call.reject(record.error().message);
            return;
        }
        // Below INFO is dropped by the logger's level check.
        ORVANE_LOG(record->level, record->target, record->message);
        // The page gets null as its answer even when the level check dropped the record.
        call.resolve(Json(nullptr));
    });
    return true;
}

} // namespace orvane::services
