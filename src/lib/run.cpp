#include "lib/run.h"

#include "base/fatal.h"
#include "lib/setup.h"
#include "services/autostart/autostart_service.h"
#include "services/log/log_service.h"
#include "services/notification/notification_service.h"
#include "services/opener/opener_service.h"
#include "services/os/os_service.h"
#include "services/process/process_service.h"
#include "services/shell_open/shell_open_service.h"
#include "services/updater/updater_service.h"
#include "shell/application.h"
#include "shell/single_instance.h"
#include "web/compiled_context.h"

#include <csignal>
#include <memory>

namespace orvane {

namespace {

web::CompiledContext compiled_context_or_abort() {
    auto compiled = web::compiled_context();
    if (!compiled)
        fatal(compiled.error().message);
    return std::move(compiled).value();
}

} // namespace

void run() {
    // A write to a closed pipe (standard output included) fails instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    Builder builder;
    // Registration order is initialisation order: the logger first, then the
    // guard, so a second instance ends before anything else starts.
    builder.services.add(std::make_unique<services::LogService>());
    builder.services.add(std::make_unique<SingleInstance>(
        [](App& app, std::vector<std::string>, std::string, std::string activation_token) {
            app.present_main_window(std::move(activation_token));
        }));
    builder.services.add(std::make_unique<services::OpenerService>());
    builder.services.add(std::make_unique<services::NotificationService>());
    builder.services.add(std::make_unique<services::ProcessService>());
    builder.services.add(std::make_unique<services::OsService>());
    builder.services.add(std::make_unique<services::ShellOpenService>());
    builder.services.add(std::make_unique<services::UpdaterService>());
    builder.services.add(std::make_unique<services::AutostartService>());
    builder.commands = handle_own_command;
    builder.finish_commands = finish_own_commands;
    builder.setup = setup_hook;

    auto app = Application::build(std::move(builder), compiled_context_or_abort());
    app->run();
}

} // namespace orvane
