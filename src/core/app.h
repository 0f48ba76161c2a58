#pragma once

// The running application as desktop services and commands see it. Every
// method may be called from any thread unless it says otherwise.

#include "core/context.h"
#include "core/invocation.h"

#include <exception>
#include <functional>
#include <string>

namespace orvane {

// The pages that hold the bridge: the shell's own (the app origin) and the
// live site (the production origin). Each kind gets a key of its own, so a
// call says by its key which kind of page made it.
enum class PageContext { Local, Live };

struct InvokeKeys {
    std::string local;
    std::string live;
    const std::string& of(PageContext context) const { return context == PageContext::Local ? local : live; }
};

class App {
  public:
    virtual ~App() = default;

    virtual const Context& context() const = 0;
    virtual const InvokeKeys& invoke_keys() const = 0;

    // Look up the main window; request show, leave minimised state and set
    // focus, ignoring each result. Carried to the main thread.
    virtual void show_main_window() = 0;
    // The same for a launch that handed over to this process: the
    // launcher's activation token (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID)
    // lets the compositor raise the window. An empty token is none.
    virtual void present_main_window(std::string activation_token) = 0;

    // End the event loop with this status after the exit hooks.
    virtual void request_exit(int code) = 0;
    // Whether the exit has begun (an exit or a restart was asked for): from
    // then on no window comes forward, and a launch that hands over to this
    // process is refused so that it starts by itself.
    virtual bool exiting() const { return false; }
    // End the event loop and start the same executable with the same arguments.
    virtual void request_restart() = 0;
    // Runs the exit clean-up now and ends the process (a second instance).
    // Main thread only, as it tears the windows and the tray down; checked.
    [[noreturn]] virtual void exit_now(int code) = 0;

    // Queues the task on the main loop; never runs it on the calling thread.
    // Tasks queued once the loop has ended are dropped unrun.
    virtual void run_on_main(std::function<void()> task) = 0;
    // A task of the asynchronous worker pool. Once the exit has begun the
    // pool takes no more tasks and the task is dropped unrun.
    virtual void spawn(std::function<void()> task) = 0;
    // The same on a pool of its own for work that may take minutes (the
    // update server's transfers, the package tools), so that short tasks
    // (links, notifications) never wait behind it.
    virtual void spawn_transfer(std::function<void()> task) = 0;

    enum class Pool { Short, Transfer };

    // Runs a page call's work on a worker pool. An exception thrown by the
    // work rejects the call with its text instead of ending the process.
    void spawn_call(Invocation call, std::function<void(Invocation&)> work, Pool pool = Pool::Short) {
        auto task = [call = std::move(call), work = std::move(work)]() mutable {
            try {
                work(call);
            } catch (const std::exception& e) {
                call.reject(std::string("internal error: ") + e.what());
            } catch (...) {
                call.reject("internal error");
            }
        };
        if (pool == Pool::Transfer)
            spawn_transfer(std::move(task));
        else
            spawn(std::move(task));
    }
};

} // namespace orvane
