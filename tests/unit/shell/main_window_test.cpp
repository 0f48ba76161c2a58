// The main window's teardown, against the real toolkit (the unit tests run in
// the headless session, which has a display).

#include "shell/main_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

// Xlib's macros (Bool, Status, None) last, after every header they would
// disturb.
#include <gdk/gdkx.h>

#include <thread>

namespace orvane {
namespace {

// The owner may free the window from inside the window's own destroy
// callback (the application drops its record of a closed window); the
// callback must not run on in the freed window. Under AddressSanitizer a
// callback that lives in the window it frees is reported here.
TEST(MainWindow, DestroyCallbackMayFreeTheWindowThatCalledIt) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run in the headless session";
    WebKitWebContext* context = webkit_web_context_new();
    config::WindowConfig config;
    config.visible = false;

    std::unique_ptr<MainWindow> owner;
    int calls = 0;
    std::string seen;
    auto made = MainWindow::create(config, context, [&owner, &calls, &seen, label = std::string(64, 'w')] {
        owner.reset();
        // Used after the owner was freed: this must still be the callback's own.
        ++calls;
        seen = label;
    });
    ASSERT_TRUE(made.ok());
    owner = std::move(made).value();
    gtk_widget_destroy(GTK_WIDGET(owner->gtk_window()));

    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, std::string(64, 'w'));
    g_object_unref(context);
}

// Destroying a window whose owner let go of it first never calls back.
TEST(MainWindow, FreedWindowNeverCallsBack) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run in the headless session";
    WebKitWebContext* context = webkit_web_context_new();
    config::WindowConfig config;
    config.visible = false;
    int calls = 0;
    {
        auto made = MainWindow::create(config, context, [&calls] { ++calls; });
        ASSERT_TRUE(made.ok());
    } // frees the window, which destroys its toolkit window
    EXPECT_EQ(calls, 0);
    g_object_unref(context);
}

// The shell's bars float over the view and stay hidden until shown
// themselves: showing the window (at start, or bringing it forward) shows the
// view, never a bar.
TEST(MainWindow, BarsStayHiddenWhenTheWindowShows) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run in the headless session";
    WebKitWebContext* context = webkit_web_context_new();
    config::WindowConfig config;
    config.visible = false;
    auto made = MainWindow::create(config, context, [] {});
    ASSERT_TRUE(made.ok());
    MainWindow& window = **made;
    GtkWidget* bar = gtk_label_new("a bar");
    window.add_overlay(bar);
    window.show();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.web_view())));
    EXPECT_FALSE(gtk_widget_get_visible(bar));
    gtk_widget_show(bar);
    window.show();
    EXPECT_TRUE(gtk_widget_get_visible(bar));
    // The view and the bar share the window's one child, the view filling it.
    GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(window.gtk_window()));
    ASSERT_TRUE(GTK_IS_OVERLAY(overlay));
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(overlay)), GTK_WIDGET(window.web_view()));
    EXPECT_EQ(gtk_widget_get_parent(bar), overlay);
    made = make_error("released");
    g_object_unref(context);
}

// Window requests belong to the main thread; one made from another thread
// stops the process at the call instead of corrupting the toolkit later.
TEST(MainWindowDeathTest, RequestsFromAnotherThreadStopAtTheCall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run in the headless session";
    WebKitWebContext* context = webkit_web_context_new();
    config::WindowConfig config;
    config.visible = false;
    auto made = MainWindow::create(config, context, [] {});
    ASSERT_TRUE(made.ok());
    MainWindow& window = **made;

    EXPECT_DEATH(std::thread([&window] { window.show(); }).join(), "MainWindow::show called off the main thread");
    EXPECT_DEATH(std::thread([&window] { window.center(); }).join(), "MainWindow::center called off the main thread");
    window.show(); // the main thread is fine
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.gtk_window())));
    made = make_error("released");
    g_object_unref(context);
}

// Another X client may destroy the window (a tool, a window manager's
// clean-up) while the toolkit still draws into it. The errors its requests
// bring back end the window, not the program: the toolkit's own handler
// would end it with status 1. Runs in a child process of its own, which
// ends with 0 only if it lives through them.
TEST(MainWindowDeathTest, AWindowDestroyedByAnotherClientDoesNotEndTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run in the headless session";
    ASSERT_TRUE(GDK_IS_X11_DISPLAY(gdk_display_get_default())) << "the headless session's display is X11";
    EXPECT_EXIT(
        {
            WebKitWebContext* context = webkit_web_context_new();
            config::WindowConfig config;
            config.visible = false;
            auto made = MainWindow::create(config, context, [] {});
            if (!made.ok())
                ::_exit(2);
            GtkWidget* widget = GTK_WIDGET((*made)->gtk_window());
            gtk_widget_realize(widget);
            Display* ours = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
            ::Window xid = GDK_WINDOW_XID(gtk_widget_get_window(widget));
            XSync(ours, False);

            Display* other = XOpenDisplay(nullptr);
            if (!other)
                ::_exit(3);
            XDestroyWindow(other, xid);
            XSync(other, False);
            XCloseDisplay(other);

            // What drawing asks for next: a pixmap on the window, then the
            // pixmap itself (which was never made).
            Pixmap pixmap = XCreatePixmap(ours, xid, 8, 8, 24);
            XFreePixmap(ours, pixmap);
            XSync(ours, False);
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace orvane
