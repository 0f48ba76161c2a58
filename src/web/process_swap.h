#pragma once

// Keeps each invoke key in the web processes that render its kind of page.
// The engine keeps the window's pages in one web process whatever their
// origin, so the view's glue notes, for the process it has now, what it
// showed and which keys it got (web/process_swap_policy decides). A main-frame
// document that may not come into that process (the shell's page after the
// live site, the live site after a page of the shell that got its key) is
// cancelled before anything of it is shown; the process is ended and the
// document loaded in the fresh one the view then starts. The recovery does
// not count that end as a crash.

#include "base/glib_callbacks.h"
#include "core/app.h"
#include "web/process_swap_policy.h"

#include <webkit2/webkit2.h>

#include <string>

namespace orvane::web {

class ProcessSwap {
  public:
    // Once per view, before its first load and after the navigation policy,
    // which keeps out the documents the window may not show at all; the view
    // owns it.
    static ProcessSwap& attach(WebKitWebView* view);
    // The view's, or null when none was attached.
    static ProcessSwap* of(WebKitWebView* view);

    explicit ProcessSwap(WebKitWebView* view);
    ProcessSwap(const ProcessSwap&) = delete;
    ProcessSwap& operator=(const ProcessSwap&) = delete;

    // Whether the view's web process may be handed the key of this kind of
    // page, and that it was.
    bool may_receive(PageContext key) const { return record_.may_receive(key); }
    void received(PageContext key) { record_.received(key); }
    // While the view's web process is being ended for a fresh one.
    bool ending() const { return ending_; }

  private:
    gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void committed();
    void swap_to(std::string uri);

    WebKitWebView* view_;
    ProcessRecord record_;
    bool ending_ = false;
    // The target of the last back or forward navigation decided.
    std::string back_forward_uri_;
    PendingCall swap_;
};

} // namespace orvane::web
