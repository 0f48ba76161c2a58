#pragma once

// Find in page: a small bar over the top edge of the web view that searches
// the page as the user types (the engine's find controller: case
// insensitive, wrapping around, every match highlighted) and shows "N of
// M" or "No matches". Works on every page the window shows, the shell's
// own included. The keys that drive it are shell/shortcuts'.

#include "shell/main_window.h"

namespace orvane {

class FindBar {
  public:
    // Main thread; the bar lives as long as the window's view.
    static FindBar* attach(MainWindow& window);
    ~FindBar();
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;

    // Shows the bar with the keyboard focus in its field, the text there
    // selected and searched again.
    void open();
    // The next or previous match; with the bar closed, opens it first.
    void next();
    void previous();
    // Hides the bar, clears the highlight and gives the focus back to the
    // page. The text stays for the next open.
    void close();

    bool is_open() const;
    // Whether the keyboard focus is in the bar.
    bool has_focus() const;

  private:
    explicit FindBar(MainWindow& window);
    void search();
    void step(bool forward);
    void on_found(unsigned count);
    void on_not_found();
    void show_count();

    enum class Asked { NewText, Step };
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace orvane
