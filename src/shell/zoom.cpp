#include "shell/zoom.h"

#include "base/glib_callbacks.h"
#include "base/kept_file.h"
#include "base/logger.h"
#include "base/main_thread.h"
#include "base/xdg.h"
#include "web/zoom_policy.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

namespace orvane {

namespace {

namespace policy = web::zoom;

constexpr std::string_view kTarget = "orvane_desktop_lib::zoom";
constexpr const char* kSavedFile = "zoom.json";
// How long the level shows over the view after a change.
constexpr std::chrono::milliseconds kLevelShown{1500};
// The page is offered a Ctrl+scroll or a pinch as the wheel event a browser
// gives it, from a world of the shell's own; it takes it by cancelling the
// event. The event's default action is the shell's zoom.
constexpr const char* kScriptWorld = "orvane-zoom";
constexpr const char* kOfferWheel = R"((function (x, y, deltaY) {
  var target = document.elementFromPoint(x, y) || document.documentElement;
  if (!target) return true;
  return target.dispatchEvent(new WheelEvent('wheel', {
    bubbles: true, cancelable: true, composed: true, view: window, ctrlKey: true,
    clientX: x, clientY: y, deltaX: 0, deltaY: deltaY, deltaMode: 0
  }));
}))";
// A wheel notch as the page sees it, in CSS pixels.
constexpr double kNotchPixels = 100;

} // namespace

struct PageZoom::State {
    WebKitWebView* view;
    std::string live_origin;
    std::filesystem::path saved_path;
    GtkWidget* shown_level;
    PendingCall hide_level;
    int live_percent = policy::kDefaultPercent;
    bool save_failed = false;
    int percent = policy::kDefaultPercent; // of the page shown
    policy::ScrollSteps scroll;
    policy::PinchSteps pinch;

    policy::Page page() const {
        const char* uri = webkit_web_view_get_uri(view);
        return policy::page_of(uri ? uri : "", live_origin);
    }

    void set(int to) {
        percent = to;
        webkit_web_view_set_zoom_level(view, to / 100.0);
    }

    // A step the user asked for, or Ctrl+0 (reset).
    void change(const std::function<int(int)>& next) {
        policy::Page kind = page();
        if (!policy::zoomable(kind))
            return;
        set(next(percent));
        gtk_label_set_text(GTK_LABEL(shown_level), policy::label(percent).c_str());
        gtk_widget_show(shown_level);
        hide_level.after(kLevelShown, [this] { gtk_widget_hide(shown_level); });
        if (kind == policy::Page::Live && percent != live_percent) {
            live_percent = percent;
            save();
        }
    }

    void steps(int count) {
        for (; count > 0; --count)
            change(policy::step_in);
        for (; count < 0; ++count)
            change(policy::step_out);
    }

    void load() {
        auto text = read_kept_file(saved_path);
        if (!text) {
            ORVANE_WARN(kTarget, "could not read the live site's zoom level: ", text.error().message);
            return;
        }
        if (!text.value())
            return;
        auto saved = policy::parse_saved(**text);
        if (!saved) {
            ORVANE_WARN(kTarget, "ignored ", saved_path.string(), ": ", saved.error().message);
            return;
        }
        live_percent = saved.value();
    }

    void save() {
        // Said once: a read-only home refuses every later save too, and the
        // level still holds for the session.
        if (auto kept = write_kept_file(saved_path, policy::saved_text(live_percent));
            !kept && !std::exchange(save_failed, true))
            ORVANE_WARN(kTarget, "could not keep the live site's zoom level (it holds for this session): ",
                        kept.error().message);
    }

    // Offers the page a wheel event with Ctrl at (x, y) of the view; unless
    // the page cancels it, then runs zoom(). Answers come in order.
    void offer(double x, double y, double delta_y, std::function<void()> zoom) {
        double scale = percent / 100.0;
        std::string script = std::string(kOfferWheel) + "(" + std::to_string(std::lround(x / scale)) + ", " +
                             std::to_string(std::lround(y / scale)) + ", " + std::to_string(delta_y) + ")";
        auto [done, data] = async_callback([this, zoom = std::move(zoom)](GObject* source, GAsyncResult* result) {
            GErrorPtr error;
            GRef<JSCValue> value(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, out_ptr(error)));
            // A page that could not be asked (none shown yet) takes nothing.
            if (!value || jsc_value_to_boolean(value.get()))
                zoom();
        });
        // The view owns this state; the answer comes while both live.
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), kScriptWorld,
                                            nullptr, nullptr, done, data);
    }

    gboolean on_scroll(GdkEventScroll* event) {
        auto held = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
        if (held != GDK_CONTROL_MASK || !policy::zoomable(page()))
            return FALSE;
        double delta = 0;
        switch (event->direction) {
        case GDK_SCROLL_UP: delta = -1; break;
        case GDK_SCROLL_DOWN: delta = 1; break;
        case GDK_SCROLL_SMOOTH: delta = event->delta_y; break;
        default: return FALSE; // sideways scrolls the page as ever
        }
        // Never the engine's: with Ctrl the wheel zooms, it does not scroll.
        if (delta != 0)
            offer(event->x, event->y, delta * kNotchPixels, [this, delta] { steps(scroll.add(delta)); });
        return TRUE;
    }

    gboolean on_pinch(GdkEventTouchpadPinch* event) {
        if (!policy::zoomable(page()))
            return FALSE;
        if (event->phase == GDK_TOUCHPAD_GESTURE_PHASE_BEGIN)
            pinch.begin();
        else if (event->phase == GDK_TOUCHPAD_GESTURE_PHASE_UPDATE)
            if (int count = pinch.update(event->scale))
                offer(event->x, event->y, -count * kNotchPixels, [this, count] { steps(count); });
        return TRUE;
    }
};

PageZoom* PageZoom::attach(MainWindow& window, App& app) {
    return orvane::attach(window.web_view(), "orvane-zoom", std::unique_ptr<PageZoom>(new PageZoom(window, app)));
}

PageZoom::PageZoom(MainWindow& window, App& app) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.view = window.web_view();
    s.live_origin = app.context().live_origin;
    s.saved_path = xdg::data_home() / std::string(app.context().config.identifier) / kSavedFile;
    s.load();

    // Text and layout together.
    webkit_settings_set_zoom_text_only(webkit_web_view_get_settings(s.view), FALSE);
    s.shown_level = gtk_label_new("");
    gtk_style_context_add_class(gtk_widget_get_style_context(s.shown_level), "floating");
    gtk_widget_set_halign(s.shown_level, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(s.shown_level, GTK_ALIGN_CENTER);
    // The pointer and the wheel reach the page through it.
    window.add_overlay(s.shown_level, MainWindow::Input::PassesThrough);

    gtk_widget_add_events(GTK_WIDGET(s.view), GDK_TOUCHPAD_GESTURE_MASK);
    connect(s.view, "load-changed", [&s](WebKitWebView*, WebKitLoadEvent event) {
        if (event == WEBKIT_LOAD_COMMITTED)
            s.set(policy::level_on_load(s.page(), s.live_percent));
    });
    connect(s.view, "scroll-event", [&s](GtkWidget*, GdkEvent* event) -> gboolean {
        return s.on_scroll(reinterpret_cast<GdkEventScroll*>(event));
    });
    connect(s.view, "event", [&s](GtkWidget*, GdkEvent* event) -> gboolean {
        return event->type == GDK_TOUCHPAD_PINCH && s.on_pinch(reinterpret_cast<GdkEventTouchpadPinch*>(event));
    });
}

PageZoom::~PageZoom() = default;

void PageZoom::zoom_in() {
    require_main_thread("PageZoom::zoom_in");
    state_->change(policy::step_in);
}

void PageZoom::zoom_out() {
    require_main_thread("PageZoom::zoom_out");
    state_->change(policy::step_out);
}

void PageZoom::reset() {
    require_main_thread("PageZoom::reset");
    state_->change([](int) { return policy::kDefaultPercent; });
}

} // namespace orvane
