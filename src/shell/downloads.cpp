#include "shell/downloads.h"

#include "base/download_files.h"
#include "base/glib_ptr.h"
#include "base/logger.h"
#include "base/os_random.h"
#include "services/notification/notification.h"
#include "shell/live_notifications.h"
#include "web/navigation_policy.h"
#include "web/page_evidence.h"
#include "web/page_origin.h"

#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace orvane {

namespace {

constexpr std::string_view kTarget = log::kShellTarget;

// A hidden name of its own in the download folder; the engine fails the
// download rather than write over a file that appeared there meanwhile.
std::string temporary_name(const std::string& dir) {
    while (true) {
        std::string name = downloads::partial_name(os_random_u64_or_abort());
        struct stat st;
        if (lstat((dir + "/" + name).c_str(), &st) != 0)
            return name;
    }
}

// The temporary file and what the engine may have written beside it.
void remove_partial(const std::string& path) {
    // Results are ignored on purpose: either file may not exist, depending on how far the engine
    // got.
    g_remove(path.c_str());
    g_remove((path + ".wkdownload").c_str());
}

// A user's navigation counts towards a download that starts this soon after.
constexpr auto kGestureWindow = std::chrono::seconds(10);
// At most this many downloads start in any minute; the rest are refused.
constexpr std::size_t kRateLimit = 10;
constexpr auto kRateWindow = std::chrono::seconds(60);
// Free space is looked at again after this many bytes.
constexpr std::uint64_t kSpaceCheckBytes = 4u << 20;

// Bytes that an unprivileged process may still use on the file system of dir, or nothing when it
// cannot be asked; the caller then lets the download go on.
std::optional<std::uint64_t> free_bytes(const std::string& dir) {
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) != 0)
        return std::nullopt;
    // f_bavail counts units of f_frsize: 1,000,000 units of 4096 bytes are 4,096,000,000 bytes.
    // The cast comes before the product so that it is computed in 64 bits even where the block
    // count is narrower.
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// Gives an empty string alike for no request, a request without HTTP headers and a header that is
// absent, so the policy sees one form of "not sent".
std::string header(WebKitURIRequest* request, const char* name) {
    SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? value : "";
}

// The engine ends a body that stops short of its announced length as if it
// were complete. A length announced for an encoded body counts the encoded
// bytes, so only plain bodies can be checked.
std::optional<std::string> cut_off(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!response)
        return std::nullopt;
    guint64 announced = webkit_uri_response_get_content_length(response);
    guint64 received = webkit_download_get_received_data_length(download);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    // An announced length of 0 means there is nothing to compare with. With 1000 announced and 600
    // received the result is "600 of 1000 bytes arrived"; under "Content-Encoding: gzip" the same
    // numbers are not judged, while "identity" is checked like no encoding.
    if (announced == 0 || received == announced || (encoding && g_ascii_strcasecmp(encoding, "identity") != 0))
        return std::nullopt;
    return std::to_string(received) + " of " + std::to_string(announced) + " bytes arrived";
}

} // namespace

// State of one admitted download. Its address is handed to the signal handlers, so it is held by
// unique_ptr and must not move or be freed before they are disconnected.
struct Downloads::Transfer {
    Downloads* owner;
    GRef<WebKitDownload> download;
    std::string dir;
    std::string temp; // name inside dir; empty until decided
    std::string name;
    // Set by on_failed, by the disk space check or by the length check; on_finished then removes
    // the partial file instead of placing it.
    bool failed = false;
    std::uint64_t checked_at = 0; // bytes received at the last look at free space
    std::string stopped;          // why the shell stopped it, if it did
};

Downloads::Downloads(WebKitWebContext* context, App& app)
    : context_(context), app_(app), rate_(kRateLimit, kRateWindow) {
    const auto& deployment = app.context().deployment;
    for (auto origin : {deployment.production_origin, deployment.storage_origin, deployment.api_origin})
        if (auto own = web::origin_of(origin); !own.empty())
            own_origins_.push_back(own);
    top_level_origins_ = web::TopLevelOrigins(deployment.production_origin, deployment.signin_origins).origins();
    live_origin_ = app.context().live_origin;
}

std::unique_ptr<Downloads> Downloads::attach(WebKitWebContext* context, App& app) {
    std::unique_ptr<Downloads> self(new Downloads(context, app));
    // The handler keeps the plain address of the object. Handing the unique_ptr to the caller does
    // not move the object, so the address stays valid until the destructor disconnects it.
    g_signal_connect(context, "download-started", G_CALLBACK(on_started), self.get());
    return self;
}

// Cuts the context's handler and those of the running transfers, since they would otherwise be
// called with freed data. Partial files are not touched here; discard_unfinished does that and has
// to run first.
Downloads::~Downloads() {
    g_signal_handlers_disconnect_by_data(context_, this);
    for (auto& [download, transfer] : transfers_)
        g_signal_handlers_disconnect_by_data(download, transfer.get());
}

void Downloads::attach_view(WebKitWebView* view) {
    g_signal_connect(
        view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer data) -> gboolean {
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                // A download asked for by the user starts with their click
                // in the top-level document: the engine's mark holds for a
                // click in any frame, the document says where it went.
                WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                auto* self = static_cast<Downloads*>(data);
                const auto* evidence = web::PageEvidence::of(view);
                const auto* press = evidence && evidence->press_in_top() ? &*evidence->press_in_top() : nullptr;
                if (webkit_navigation_action_is_user_gesture(action) && press &&
                    std::find(self->top_level_origins_.begin(), self->top_level_origins_.end(), press->origin) !=
                        self->top_level_origins_.end())
                    self->note_gesture(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
                return FALSE;
            }
            if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
                return FALSE;
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            guint status = webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(response));
            // An error page is the server's answer, not a file it offers.
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
                webkit_response_policy_decision_is_mime_type_supported(response) || status < 200 || status >= 300)
                return FALSE;
            webkit_policy_decision_download(decision);
            return TRUE;
        }),
        this);
}

void Downloads::note_gesture(const char* uri) {
    if (!uri)
        return;
    auto now = std::chrono::steady_clock::now();
    // Expired entries are dropped whenever a new one arrives, which keeps the list from growing
    // over a long session.
    std::erase_if(gestures_, [&](const auto& g) { return now - g.second > kGestureWindow; });
    gestures_.emplace_back(uri, now);
}

// Matches the address as an exact string. The age is tested again because note_gesture prunes only
// when a new gesture comes in: an entry 11 seconds old may still be in the list but no longer
// counts.
bool Downloads::asked_for(const std::string& uri) {
    auto now = std::chrono::steady_clock::now();
    return std::any_of(gestures_.begin(), gestures_.end(),
                       [&](const auto& g) { return g.first == uri && now - g.second <= kGestureWindow; });
}

void Downloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<Downloads*>(data);
    // Only the live site's own files, or what the user asked for in the
    // window's top-level document, reach the download folder: a frame of
    // another origin saves nothing by itself.
    WebKitURIRequest* request = webkit_download_get_request(download);
    web::DownloadSource source;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    source.uri = uri ? uri : "";
    source.fetch_destination = header(request, "Sec-Fetch-Dest");
    source.referrer = header(request, "Referer");
    source.fetch_site = header(request, "Sec-Fetch-Site");
    source.user_gesture = self->asked_for(source.uri);
    const auto* evidence = web::PageEvidence::of(webkit_download_get_web_view(download));
    if (evidence && evidence->top_document())
        source.top_document_origin = evidence->top_document()->origin;
    if (!web::allow_download(source, self->own_origins_, self->top_level_origins_, self->live_origin_)) {
        ORVANE_WARN(kTarget, "refused a download from ", log::loggable_url(source.uri),
                    ": not asked for by the live site's top-level document nor by the user there");
        webkit_download_cancel(download);
        return;
    }
    if (!self->rate_.admit(web::FloodGate::Clock::now())) {
        if (self->rate_.first_refusal())
            ORVANE_WARN(kTarget, "more than ", kRateLimit, " downloads within a minute; further ones are refused");
        webkit_download_cancel(download);
        return;
    }
    auto transfer =
        std::make_unique<Transfer>(Transfer{self, GRef<WebKitDownload>::ref(download), downloads::download_folder()});
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), transfer.get());
    g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), transfer.get());
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), transfer.get());
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), transfer.get());
    self->transfers_[download] = std::move(transfer);
}

// Stops the download while the folder's file system has less than 1 GiB
// free (or would have, once the announced rest arrived); what it wrote goes.
bool Downloads::stop_if_disk_full(Transfer& transfer) {
    WebKitURIResponse* response = webkit_download_get_response(transfer.download.get());
    guint64 announced = response ? webkit_uri_response_get_content_length(response) : 0;
    guint64 received = webkit_download_get_received_data_length(transfer.download.get());
    auto free = free_bytes(transfer.dir);
    // The remainder is taken only when announced exceeds received, as the unsigned difference
    // would wrap otherwise. With 5 GiB announced and 2 GiB received, room for 3 GiB more is
    // required; with no length announced the remainder is 0 and only the present free space
    // counts.
    if (!free || web::leaves_enough_space(*free, announced > received ? announced - received : 0))
        return false;
    // Both fields are set before the cancel, so that on_failed logs this reason rather than the
    // engine's cancellation message.
    transfer.stopped = "less than 1 GiB would be left free in " + transfer.dir;
    transfer.failed = true;
    webkit_download_cancel(transfer.download.get());
    return true;
}

void Downloads::on_received_data(WebKitDownload* download, guint64, gpointer data) {
    auto& transfer = *static_cast<Transfer*>(data);
    guint64 received = webkit_download_get_received_data_length(download);
    // With the 4 MiB step, 3 MiB received is passed over, 4 MiB triggers a look and the next one
    // comes at 8 MiB or later. A transfer already failed is not cancelled a second time.
    if (transfer.failed || received - transfer.checked_at < kSpaceCheckBytes)
        return;
    transfer.checked_at = received;
    transfer.owner->stop_if_disk_full(transfer);
}

// Returns TRUE on every path, since the destination is settled here or the download has been
// cancelled.
gboolean Downloads::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto& transfer = *static_cast<Transfer*>(data);
    if (g_mkdir_with_parents(transfer.dir.c_str(), 0755) != 0) {
        ORVANE_ERROR(kTarget, "cannot create the download folder ", transfer.dir, ": ", g_strerror(errno));
        webkit_download_cancel(download);
        return TRUE;
    }
    // Set before the space check so that a failure there is logged with the file's name.
    transfer.name = downloads::clean_file_name(suggested ? suggested : "");
    if (transfer.owner->stop_if_disk_full(transfer))
        return TRUE;
    // Chosen only after the checks above: while temp is empty, on_finished and discard_unfinished
    // take it that nothing is on disk.
    transfer.temp = temporary_name(transfer.dir);
    GCharPtr uri(g_filename_to_uri((transfer.dir + "/" + transfer.temp).c_str(), nullptr, nullptr));
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri.get());
    ORVANE_INFO(kTarget, "downloading ", transfer.name, " into ", transfer.dir);
    return TRUE;
}

void Downloads::on_failed(WebKitDownload*, GError* error, gpointer data) {
    auto& transfer = *static_cast<Transfer*>(data);
    // Only marks and logs; the partial file is removed in on_finished, which runs afterwards.
    transfer.failed = true;
    ORVANE_WARN(kTarget, "the download of ", transfer.name.empty() ? std::string("a file") : transfer.name, " failed: ",
                !transfer.stopped.empty() ? transfer.stopped
                : error                   ? std::string(error->message)
                                          : "unknown error");
}

// Emitted after "failed" too.
void Downloads::on_finished(WebKitDownload* download, gpointer data) {
    auto& transfer = *static_cast<Transfer*>(data);
    Downloads* self = transfer.owner;
    // The length check is skipped for a transfer that failed already, so one download is not
    // reported as failed twice.
    if (!transfer.failed) {
        if (auto short_by = cut_off(download)) {
            transfer.failed = true;
            ORVANE_WARN(kTarget, "the download of ", transfer.name, " failed: the body was cut off (", *short_by, ")");
        }
    }
    if (!transfer.temp.empty()) {
        if (transfer.failed)
            remove_partial(transfer.dir + "/" + transfer.temp);
        else
            self->completed(transfer);
    }
    // Disconnect first: erasing frees the Transfer that the handlers use as data and drops its
    // reference to the download. The local transfer reference is dangling after the erase.
    g_signal_handlers_disconnect_by_data(download, data);
    self->transfers_.erase(download);
}

void Downloads::completed(Transfer& transfer) {
    auto placed = downloads::place_file(transfer.dir, transfer.temp, transfer.name);
    if (!placed) {
        // Nothing is left to keep: the file went missing.
        ORVANE_ERROR(kTarget, "the download of ", transfer.name, " was lost: ", placed.error().message);
        return;
    }
    notification::Options options;
    if (placed->as_named) {
        ORVANE_INFO(kTarget, "downloaded ", transfer.dir, "/", placed->name);
        options.title = "Download complete";
        options.body = placed->name;
    } else {
        // Never deleted: the user finds it under the name it kept.
        ORVANE_ERROR(kTarget, "the download of ", transfer.name, " could not be given its name (", placed->problem,
                     "); it is kept as ", transfer.dir, "/", placed->name);
        options.title = "Download kept under another name";
        options.body = placed->name + " in " + transfer.dir;
    }
    // A refusal here costs only the notification; the file is in its place by now and the log has
    // its name.
    if (!admit_desktop_notification())
        return;
    auto shown = notification::build(options, notification::executable_name(), app_.context().config.product_name);
    // The notification is captured by value because the task may run after this call has returned
    // and the Transfer is gone.
    app_.spawn([shown] {
        if (auto sent = notification::send(shown); !sent)
            ORVANE_DEBUG(kTarget, "no download notification: ", sent.error().message);
    });
}

// Leaves the transfers and their handlers as they are and only deletes files; entries without a
// temporary name have none.
void Downloads::discard_unfinished() {
    for (auto& [download, transfer] : transfers_)
        if (!transfer->temp.empty())
            remove_partial(transfer->dir + "/" + transfer->temp);
}

} // namespace orvane
