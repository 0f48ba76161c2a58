#pragma once

// Downloads of the pages in the web context: only files the user asked for
// in the window's top-level document, or files of the live site's own
// origins that its top-level document asked for (never a frame's), at most
// 10 a minute, and none while less than 1 GiB would stay free. Each file is saved in the user's download folder under
// the name the site suggests, cleaned, written to a temporary file there and moved into place only when complete, never
// over an existing file; a desktop notification names it, within the limit of all desktop notifications. The file logic
// is base/download_files'.

#include "core/app.h"
#include "web/download_policy.h"
#include "web/notification_policy.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

class Downloads {
  public:
    // Takes every download of the context; the notifications are sent on
    // app's workers.
    static std::unique_ptr<Downloads> attach(WebKitWebContext* context, App& app);
    ~Downloads();

    // A main-frame response of a type the view cannot show is downloaded
    // rather than dropped; the user's navigations are noted, so that a file
    // they asked for is told from one nobody did.
    void attach_view(WebKitWebView* view);

    // Removes the partial files of downloads still running; at exit.
    void discard_unfinished();

    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

  private:
    struct Transfer;
    Downloads(WebKitWebContext* context, App& app);
    static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer transfer);
    static void on_received_data(WebKitDownload* download, guint64 length, gpointer transfer);
    static void on_failed(WebKitDownload* download, GError* error, gpointer transfer);
    static void on_finished(WebKitDownload* download, gpointer transfer);
    void completed(Transfer& transfer);
    bool stop_if_disk_full(Transfer& transfer);
    void note_gesture(const char* uri);
    bool asked_for(const std::string& uri);

    WebKitWebContext* context_;
    App& app_;
    std::map<WebKitDownload*, std::unique_ptr<Transfer>> transfers_;
    std::vector<std::string> own_origins_;
    std::vector<std::string> top_level_origins_;
    std::string live_origin_;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> gestures_;
    web::FloodGate rate_;
};

} // namespace orvane
