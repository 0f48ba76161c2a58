#pragma once

// Downloads of the pages in the web context: each file is saved in the
// user's download folder under the name the site suggests, cleaned, written
// to a temporary file there and moved into place only when complete, never
// over an existing file; a desktop notification names it. The file logic is
// shell/download_files'.

#include "core/app.h"

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>

namespace orvane {

class Downloads {
  public:
    // Takes every download of the context; the notifications are sent on
    // app's workers.
    static std::unique_ptr<Downloads> attach(WebKitWebContext* context, App& app);
    ~Downloads();

    // A main-frame response of a type the view cannot show is downloaded
    // rather than dropped.
    static void attach_view(WebKitWebView* view);

    // Removes the partial files of downloads still running; at exit.
    void discard_unfinished();

    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

  private:
    struct Transfer;
    Downloads(WebKitWebContext* context, App& app);
    static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer transfer);
    static void on_failed(WebKitDownload* download, GError* error, gpointer transfer);
    static void on_finished(WebKitDownload* download, gpointer transfer);
    void completed(Transfer& transfer);

    WebKitWebContext* context_;
    App& app_;
    std::map<WebKitDownload*, std::unique_ptr<Transfer>> transfers_;
};

} // namespace orvane
