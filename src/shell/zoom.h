#pragma once

// Page zoom of the main window, text and layout together as a browser's:
// Ctrl+plus, Ctrl+minus and Ctrl+0 (through shell/shortcuts), Ctrl+scroll
// and a touchpad pinch, each offered to the page first. The new level shows
// for a moment over the view ("110 %"); the live site's level is kept in
// <data home>/<identifier>/zoom.json across runs, the shell's own pages stay
// at 100 %. The decisions are web/zoom_policy's.

#include "core/app.h"
#include "shell/main_window.h"

#include <memory>

namespace orvane {

class PageZoom {
  public:
    // Main thread; lives as long as the window's view.
    static PageZoom* attach(MainWindow& window, App& app);
    ~PageZoom();
    PageZoom(const PageZoom&) = delete;
    PageZoom& operator=(const PageZoom&) = delete;

    void zoom_in();
    void zoom_out();
    void reset();

  private:
    PageZoom(MainWindow& window, App& app);
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace orvane
