#pragma once

// A desktop service: a named unit registered at start that may add page
// commands, a page script, a setup step and an event hook.

#include "base/result.h"
#include "core/app.h"
#include "core/invocation.h"

#include <string>
#include <string_view>

namespace orvane {

class App;

enum class RunEvent { Ready, Exit };

class Service {
  public:
    virtual ~Service() = default;
    virtual std::string_view name() const = 0;

    // Runs while the application is built, in registration order. A failure
    // ends start-up.
    virtual Status setup(App& app) {
        (void)app;
        return {};
    }

    // Script injected into the shell's own pages, and into the live site's
    // unless injects_into says otherwise, before the page's own scripts.
    virtual std::string page_script() const { return {}; }
    virtual bool injects_into(PageContext context) const {
        (void)context;
        return true;
    }

    // Takes a command of this service. Answers through the invocation, now or
    // later from a worker; returns false when the command name is unknown.
    virtual bool handle(App& app, Invocation& call) {
        (void)app;
        (void)call;
        return false;
    }

    virtual void on_event(App& app, RunEvent event) {
        (void)app;
        (void)event;
    }
};

} // namespace orvane
