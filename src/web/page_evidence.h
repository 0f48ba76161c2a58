#pragma once

// The view's evidence of its own documents: a script in a world of the
// shell's own, in every frame, tells the shell what each document is (its own
// origin, whether it is the top-level one, what it is nested in), which calls
// that may make the engine ask for a permission it is about to make, and where
// the user's presses go; the window's presses are counted here before the
// page gets them. The permission prompts, the navigation policy and the
// downloads judge by it what the engine does not tell them. The decisions are
// web/page_evidence_policy's.

#include "base/glib_ptr.h"
#include "web/page_evidence_policy.h"

#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

namespace orvane::web {

class PageEvidence {
  public:
    // Once per view, before its first load; the view owns it.
    static PageEvidence& attach(WebKitWebView* view, std::string_view live_origin);
    // The view's, or null when none was attached.
    static PageEvidence* of(WebKitWebView* view);

    PageEvidence(WebKitWebView* view, std::string_view live_origin);
    ~PageEvidence();
    PageEvidence(const PageEvidence&) = delete;
    PageEvidence& operator=(const PageEvidence&) = delete;

    // The document whose announced call a permission request of the engine
    // answers; nullopt when no document of the view announced one.
    std::optional<evidence::DocumentFacts> take_call(evidence::Call call) { return calls_.take(call); }
    // The top-level document the user's last press went to, when the shell
    // knows it went there.
    const std::optional<evidence::DocumentFacts>& press_in_top() const { return press_.in_top(); }
    // The window's top-level document when it is the live site's, once its
    // script has started in it.
    const std::optional<evidence::DocumentFacts>& top_document() const { return top_; }

  private:
    void received(std::string_view text);
    void committed();

    GRef<WebKitUserContentManager> manager_;
    gulong handler_ = 0;
    evidence::OpenCalls calls_;
    evidence::LastPress press_;
    std::optional<evidence::DocumentFacts> top_;
};

} // namespace orvane::web
