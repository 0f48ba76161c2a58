#include "shell/tray.h"

#include "base/logger.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane::tray {

namespace {

constexpr std::string_view kTarget = log::kShellTarget;

// Both icons live until the process ends; the desktop removes them then.
std::vector<std::unique_ptr<indicator::TrayIcon>>& icons() {
    static std::vector<std::unique_ptr<indicator::TrayIcon>> all;
    return all;
}

// The configured icon is built before the logger exists; a warning about it
// is kept until the setup hook can log it.
std::string& deferred_warning() {
    static std::string text;
    return text;
}

void warn(std::string text) {
    if (log::enabled(log::Level::Warn))
        ORVANE_WARN(kTarget, text);
    else
        deferred_warning() = std::move(text);
}

// Four zero bytes: a fully transparent pixel, for an application without a
// window icon.
constexpr std::array<std::uint8_t, 4> kTransparentPixel{};

// The shell's own icon, its plain mark and the state it shows.
struct ShellIcon {
    indicator::TrayIcon* icon = nullptr; // one of icons(); null until built
    config::Image mark;
    // What the icon was built with, which it keeps referring to.
    Picture first;
    TrayIconState shown;
    TrayIconState wanted;
};

ShellIcon& shell_icon() {
    static ShellIcon shell;
    return shell;
}

// The badge's red, with white for its number and the rings that set both
// marks off from the brand mark under them.
constexpr double kRed[] = {0xE0 / 255.0, 0x1B / 255.0, 0x24 / 255.0};

void box_path(cairo_t* cr, double x, double y, double width, double height) {
    double r = std::min(width, height) / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - r, y + r, r, -M_PI / 2, M_PI / 2);
    cairo_arc(cr, x + r, y + r, r, M_PI / 2, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// A white ring around a red fill.
void draw_box(cairo_t* cr, const Box& box, double ring) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    box_path(cr, box.x, box.y, box.width, box.height);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, kRed[0], kRed[1], kRed[2]);
    box_path(cr, box.x + ring, box.y + ring, box.width - 2 * ring, box.height - 2 * ring);
    cairo_fill(cr);
}

// The number in white, as large as fits between the badge's round ends,
// centred by its ink.
void draw_text(cairo_t* cr, const Box& box, const std::string& text, double ring) {
    GRef<PangoLayout> layout(pango_cairo_create_layout(cr));
    CPtr<PangoFontDescription, pango_font_description_free> font(pango_font_description_from_string("Sans Bold"));
    double room = box.width - box.height / 2.0;
    double size = box.height * 0.75;
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
    PangoRectangle ink{};
    for (int tries = 0; tries < 8; ++tries) {
        pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
        pango_layout_set_font_description(layout.get(), font.get());
        pango_layout_get_pixel_extents(layout.get(), &ink, nullptr);
        if (ink.width <= room && ink.height <= box.height - 2 * ring - 2)
            break;
        size *= 0.88;
    }
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, box.x + (box.width - ink.width) / 2.0 - ink.x, box.y + (box.height - ink.height) / 2.0 - ink.y);
    pango_cairo_show_layout(cr, layout.get());
}

std::uint8_t channel(unsigned value) {
    return static_cast<std::uint8_t>(std::min(value, 255u));
}

} // namespace

Picture draw_icon(const config::Image& mark, const TrayIconState& state) {
    Picture picture{mark.width, mark.height, {mark.rgba.begin(), mark.rgba.end()}};
    if (state.plain() || mark.width <= 0 || mark.height <= 0 ||
        mark.rgba.size() != static_cast<std::size_t>(mark.width) * static_cast<std::size_t>(mark.height) * 4)
        return picture;
    CPtr<cairo_surface_t, cairo_surface_destroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, mark.width, mark.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return picture;
    // Cairo's pixels are premultiplied, in the machine's word order.
    auto* data = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    cairo_surface_flush(surface.get());
    for (int y = 0; y < mark.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
        for (int x = 0; x < mark.width; ++x) {
            const std::uint8_t* p = &picture.rgba[(static_cast<std::size_t>(y) * mark.width + x) * 4];
            unsigned a = p[3];
            row[x] =
                (a << 24) | ((p[0] * a + 127) / 255) << 16 | ((p[1] * a + 127) / 255) << 8 | ((p[2] * a + 127) / 255);
        }
    }
    cairo_surface_mark_dirty(surface.get());

    int size = std::min(mark.width, mark.height);
    TrayIconLayout layout = tray_icon_layout(state, size);
    double ring = std::max(1.0, size / 32.0);
    CPtr<cairo_t, cairo_destroy> cr(cairo_create(surface.get()));
    // The marks sit in the top right corner of a wider or taller image too.
    cairo_translate(cr.get(), mark.width - size, 0);
    if (layout.badge) {
        draw_box(cr.get(), *layout.badge, ring);
        if (!layout.text.empty())
            draw_text(cr.get(), *layout.badge, layout.text, ring);
    }
    if (layout.capture)
        draw_box(cr.get(), *layout.capture, ring);
    cr = {};
    cairo_surface_flush(surface.get());

    for (int y = 0; y < mark.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < mark.width; ++x) {
            std::uint8_t* p = &picture.rgba[(static_cast<std::size_t>(y) * mark.width + x) * 4];
            std::uint32_t v = row[x];
            unsigned a = v >> 24;
            unsigned rgb[] = {(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF};
            for (int i = 0; i < 3; ++i)
                p[i] = a ? channel((rgb[i] * 255 + a / 2) / a) : 0;
            p[3] = static_cast<std::uint8_t>(a);
        }
    }
    return picture;
}

Status build_configured_icon(App& app) {
    const auto& tray = app.context().config.tray;
    if (!tray)
        return {};
    if (auto lib = indicator::library(); !lib) {
        // The program must run on a desktop without a status area library.
        warn("tray icon " + tray->id + " skipped: " + lib.error().message);
        return {};
    }
    indicator::IconSpec spec;
    spec.id = tray->id;
    spec.title = tray->title;
    spec.icon = app.context().tray_icon;
    icons().push_back(ORVANE_TRY(indicator::TrayIcon::build(std::move(spec))));
    return {};
}

Status build_shell_icon(App& app) {
    if (std::string pending = std::exchange(deferred_warning(), {}); !pending.empty())
        ORVANE_WARN(kTarget, pending);

    std::vector<indicator::MenuEntry> entries;
    entries.push_back(ORVANE_TRY(indicator::menu_item("show", "Open Orvane", true)));
    entries.push_back(indicator::separator());
    entries.push_back(ORVANE_TRY(indicator::menu_item("quit", "Quit Orvane", true)));
    auto menu = ORVANE_TRY(indicator::Menu::create(std::move(entries)));

    indicator::IconSpec spec;
    spec.id = "orvane-tray";
    const auto& window_icon = app.context().default_window_icon;
    ShellIcon& shell = shell_icon();
    shell.mark = window_icon.rgba.empty() ? config::Image{1, 1, kTransparentPixel} : window_icon;
    // Drawn with what it is to show already.
    shell.first = draw_icon(shell.mark, shell.wanted);
    spec.icon = shell.first.image();
    spec.menu = std::move(menu);
    spec.on_menu_event = [&app](std::string_view id) { handle_menu_event(app, id); };
    auto built = ORVANE_TRY(indicator::TrayIcon::build(std::move(spec)));
    shell.icon = built.get();
    shell.shown = shell.wanted;
    icons().push_back(std::move(built));
    return {};
}

void show_state(const TrayIconState& state) {
    ShellIcon& shell = shell_icon();
    shell.wanted = state;
    if (!shell.icon || shell.shown == state)
        return;
    Picture picture = draw_icon(shell.mark, state);
    if (auto shown = shell.icon->set_icon(picture.image()); !shown) {
        ORVANE_WARN(kTarget, "the tray icon could not be changed: ", shown.error().message);
        return;
    }
    shell.shown = state;
}

void handle_menu_event(App& app, std::string_view item_id) {
    if (item_id == "show")
        app.show_main_window();
    else if (item_id == "quit")
        app.request_exit(0);
}

void clean_up() {
    indicator::remove_icon_directory();
}

} // namespace orvane::tray
