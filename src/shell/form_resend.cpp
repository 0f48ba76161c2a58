/*
 * Holds a navigation that would resubmit a form until the user has answered a modal question. The
 * view's decide-policy signal reaches on_decide, which lets other navigations pass and hands a
 * resubmission to ask. The dialog's handlers share the held decision, and whichever runs first
 * settles it and empties the holder, so it is settled once. The answer sends the form, drops the
 * navigation, or drops it and loads the address afresh.
 */
#include "shell/form_resend.h"

#include "base/glib_callbacks.h"
#include "base/logger.h"
#include "web/page_origin.h"

#include <memory>
#include <string>

namespace orvane {

namespace {

constexpr std::string_view kTarget = "orvane_desktop_lib::navigation";

// GTK's own response ids are negative, so a positive one can't be mistaken for cancel, accept or a
// closed window.
enum Response { kWithoutForm = 1 };

class Guard {
  public:
    Guard(WebKitWebView* view, GtkWindow* window) : view_(view), window_(window) {}
    // Destroying the dialog runs its destroy handler, which still uses this object: it ignores a
    // decision not yet answered and clears dialog_.
    ~Guard() {
        if (dialog_)
            gtk_widget_destroy(dialog_);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    gboolean on_decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        // FALSE leaves the decision to other handlers or the engine's default; TRUE below claims
        // it.
        if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED)
            return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string target = uri ? uri : "";
        // One question at a time; a second resubmission meanwhile is dropped.
        if (dialog_) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // The extra reference keeps the decision alive after the signal returns, so it can be
        // answered later.
        ask(GRef<WebKitPolicyDecision>::ref(decision), target);
        return TRUE;
    }

  private:
    // The engine waits for the held decision while the user reads.
    void ask(GRef<WebKitPolicyDecision> decision, const std::string& target) {
        std::string origin = web::origin_of(target);
        GtkWidget* dialog =
            gtk_message_dialog_new(window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                   GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Send the form again?");
        gtk_message_dialog_format_secondary_text(
            GTK_MESSAGE_DIALOG(dialog),
            "This page is the answer to a form. Reloading it sends the form to %s again, which repeats what "
            "it did, such as a payment or a message.",
            origin.empty() ? "the site" : origin.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), "Send the form again?");
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_Load Without the Form",
                               kWithoutForm, "_Send Again", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        ORVANE_INFO(kTarget, "asking before sending a form to ", log::loggable_url(target), " again");
        dialog_ = dialog;
        // Closing the question any other way sends nothing.
        auto held = std::make_shared<GRef<WebKitPolicyDecision>>(std::move(decision));
        connect(dialog, "response", [this, held, target](GtkDialog* dialog, int response) {
            answer(*held, target, response);
            *held = {};
            gtk_widget_destroy(GTK_WIDGET(dialog));
        });
        // Also reached without a response, as when the parent window takes the dialog with it; the
        // decision is then still held and is ignored here. After a response the holder is already
        // empty, and only dialog_ is cleared.
        connect(dialog, "destroy", [this, held](GtkWidget*) {
            if (*held)
                webkit_policy_decision_ignore(held->get());
            *held = {};
            dialog_ = nullptr;
        });
        gtk_widget_show_all(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    }

    void answer(const GRef<WebKitPolicyDecision>& decision, const std::string& target, int response) {
        if (response == GTK_RESPONSE_ACCEPT) {
            ORVANE_INFO(kTarget, "the user sent the form to ", log::loggable_url(target), " again");
            webkit_policy_decision_use(decision.get());
            return;
        }
        // The resubmission is dropped before the address is loaded. That load is a new navigation
        // of another type, so on_decide lets it through without asking again.
        webkit_policy_decision_ignore(decision.get());
        if (response == kWithoutForm) {
            ORVANE_INFO(kTarget, "loading ", log::loggable_url(target), " without the form");
            webkit_web_view_load_uri(view_, target.c_str());
        }
    }

    WebKitWebView* view_;
    GtkWindow* window_;
    // Set only while a question is open; on_decide relies on it to allow one at a time.
    GtkWidget* dialog_ = nullptr;
};

} // namespace

void attach_form_resend_guard(WebKitWebView* view, GtkWindow* window) {
    Guard* guard = attach(view, "orvane-form-resend", std::make_unique<Guard>(view, window));
    connect(view, "decide-policy",
            [guard](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
                return guard->on_decide(decision, type);
            });
}

} // namespace orvane
