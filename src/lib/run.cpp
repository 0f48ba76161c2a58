#include "lib/run.h"

#include "lib/setup.h"
#include "services/autostart/autostart_service.h"
#include "services/log/log_service.h"
#include "services/notification/notification_service.h"
#include "services/opener/opener_service.h"
#include "services/os/os_service.h"
#include "services/process/process_service.h"
#include "services/shell/shell_service.h"
#include "services/updater/updater_service.h"
#include "shell/application.h"
#include "shell/context.h"
#include "shell/single_instance.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace orvane {

namespace {

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// The context is built on a thread with a large stack, as its construction
// code may be deep; the caller waits and takes it over.
Context create_context_on_thread() {
    struct Job {
        std::optional<Result<Context>> result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8388608);
    pthread_t thread;
    int failed = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            pthread_setname_np(pthread_self(), "context-create");
            static_cast<Job*>(data)->result.emplace(create_context());
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (failed)
        fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.result->ok())
        fatal(job.result->error().message);
    return std::move(*job.result).value();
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
    builder.services.add(std::make_unique<services::ShellService>());
    builder.services.add(std::make_unique<services::UpdaterService>());
    builder.services.add(std::make_unique<services::AutostartService>());
    builder.commands = handle_own_command;
    builder.setup = setup_hook;

    Context context = create_context_on_thread();
    auto app = Application::build(std::move(builder), std::move(context));
    app->run();
}

} // namespace orvane
