/*
 * Keeps an overlay bar in step with the web view's three capture states. A property notification
 * leads to refresh(), which reads the states, rebuilds the text and buttons and reports when
 * capture as a whole turns on or off. A button click goes the other way: set() writes the new
 * state to the view, and the bar changes once the view's notification comes back to refresh().
 */
#include "shell/capture_bar.h"

#include "base/capture_policy.h"
#include "base/glib_callbacks.h"

#include <memory>

namespace orvane {

namespace {

capture::State from_engine(WebKitMediaCaptureState state) {
    switch (state) {
    case WEBKIT_MEDIA_CAPTURE_STATE_NONE: return capture::State::None;
    case WEBKIT_MEDIA_CAPTURE_STATE_ACTIVE: return capture::State::Active;
    case WEBKIT_MEDIA_CAPTURE_STATE_MUTED: return capture::State::Muted;
    }
    // Reached by a value outside the listed cases, which then counts as no capture.
    return capture::State::None;
}

WebKitMediaCaptureState to_engine(capture::State state) {
    switch (state) {
    case capture::State::None: return WEBKIT_MEDIA_CAPTURE_STATE_NONE;
    case capture::State::Active: return WEBKIT_MEDIA_CAPTURE_STATE_ACTIVE;
    case capture::State::Muted: return WEBKIT_MEDIA_CAPTURE_STATE_MUTED;
    }
    return WEBKIT_MEDIA_CAPTURE_STATE_NONE;
}

class CaptureBar {
  public:
    CaptureBar(MainWindow& window, std::function<void(bool)> on_capturing)
        : view_(window.web_view()), on_capturing_(std::move(on_capturing)) {
        bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        gtk_style_context_add_class(gtk_widget_get_style_context(bar_), "bottom");
        gtk_widget_set_halign(bar_, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(bar_, GTK_ALIGN_END);
        text_ = gtk_label_new("");
        gtk_widget_set_margin_start(text_, 6);
        gtk_widget_set_margin_end(text_, 6);
        buttons_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
        gtk_box_pack_start(GTK_BOX(bar_), text_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(bar_), buttons_, FALSE, FALSE, 0);
        // Showing everything and then hiding the bar alone leaves its children marked visible, so
        // refresh() needs to toggle just the bar.
        gtk_widget_show_all(bar_);
        gtk_widget_hide(bar_);
        window.add_overlay(bar_);
        for (const char* property :
             {"notify::camera-capture-state", "notify::microphone-capture-state", "notify::display-capture-state"})
            connect(view_, property, [this](WebKitWebView*, GParamSpec*) { refresh(); });
    }

  private:
    capture::States states() const {
        return {from_engine(webkit_web_view_get_camera_capture_state(view_)),
                from_engine(webkit_web_view_get_microphone_capture_state(view_)),
                from_engine(webkit_web_view_get_display_capture_state(view_))};
    }

    void refresh() {
        capture::States now = states();
        // Unchanged states keep the existing buttons instead of destroying and rebuilding them.
        if (now == shown_)
            return;
        // Read before shown_ is overwritten, or the comparison at the end would find no change.
        bool was_capturing = capture::capturing(shown_);
        shown_ = now;
        gtk_label_set_text(GTK_LABEL(text_), capture::bar_text(now).c_str());
        gtk_container_foreach(
            GTK_CONTAINER(buttons_), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); }, nullptr);
        for (const auto& button : capture::buttons(now)) {
            GtkWidget* widget = gtk_button_new_with_label(button.label.c_str());
            // A click leaves the keyboard with the page.
            gtk_widget_set_focus_on_click(widget, FALSE);
            // The handler holds its own copies of the kind and target state, because button is
            // gone once the loop ends.
            connect(widget, "clicked",
                    [this, kind = button.kind, state = capture::state_after(button.command)](GtkButton*) {
                        set(kind, state);
                    });
            gtk_box_pack_start(GTK_BOX(buttons_), widget, FALSE, FALSE, 0);
            gtk_widget_show(widget);
        }
        bool capturing = capture::capturing(now);
        gtk_widget_set_visible(bar_, capturing);
        // Turning on the camera while the microphone is already active redraws the bar but makes
        // no call here, as capture as a whole was on before.
        if (capturing != was_capturing && on_capturing_)
            on_capturing_(capturing);
    }

    // Leaves shown_ alone; otherwise refresh() would take the new state as already drawn and skip
    // the update.
    void set(capture::Kind kind, capture::State state) {
        switch (kind) {
        case capture::Kind::Camera: webkit_web_view_set_camera_capture_state(view_, to_engine(state)); break;
        case capture::Kind::Microphone: webkit_web_view_set_microphone_capture_state(view_, to_engine(state)); break;
        case capture::Kind::Display: webkit_web_view_set_display_capture_state(view_, to_engine(state)); break;
        }
    }

    WebKitWebView* view_;
    std::function<void(bool)> on_capturing_;
    GtkWidget* bar_;
    GtkWidget* text_;
    GtkWidget* buttons_;
    capture::States shown_;
};

} // namespace

void attach_capture_bar(MainWindow& window, std::function<void(bool capturing)> on_capturing) {
    attach(window.web_view(), "orvane-capture-bar", std::make_unique<CaptureBar>(window, std::move(on_capturing)));
}

} // namespace orvane
