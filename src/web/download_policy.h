#pragma once

// Which downloads of the window's pages are saved, and when one must stop.
// Pure logic; the glue (shell/downloads) reads the engine's download into a
// DownloadSource and the file system's free space.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::web {

// A download as the engine reports it.
struct DownloadSource {
    std::string uri;
    // The engine's mark of the request's destination ("document" for the main
    // frame, "iframe" for a frame), or empty when it set none, as for a link
    // with a download attribute.
    std::string fetch_destination;
    // The Referer the engine sent; empty when none.
    std::string referrer;
    // The engine's Sec-Fetch-Site mark ("same-origin", "same-site",
    // "cross-site", "none"), or empty when it set none.
    std::string fetch_site;
    // The user had just acted, in the window's top-level document, to go to
    // this address: the engine marked the navigation as the user's, and the
    // press went to that document.
    bool user_gesture = false;
    // The own origin of the window's top-level document, by its own word
    // ("null" when opaque); empty when it has not said.
    std::string top_document_origin;
};

// Saved when the user asked for it in the window's top-level document: a
// gesture there, and a request that the engine marks as the main frame's, or
// that names a top-level origin as its referrer. Or else, by itself, a file
// of one of the live site's own origins (production, storage, API; a blob:
// address by the origin that made it) that the live site's own top-level
// document asked for: the window shows a document of the live origin, and
// the request is the main frame's, with the live site as its referrer, or a
// link's with a download attribute (which the engine honours only for the
// page's own files), with no other referrer. A frame's navigation never
// saves a file by itself, whatever origin the file comes from, and neither
// does a document of another origin that navigates the window (its own
// address, or none, is the referrer, redirects included).
bool allow_download(const DownloadSource& source, const std::vector<std::string>& own_origins,
                    const std::vector<std::string>& top_level_origins, std::string_view live_origin);

// A download stops while the download folder's file system has less than
// this free, and never starts when its announced length would leave less.
inline constexpr std::uint64_t kMinFreeBytes = std::uint64_t(1) << 30;
bool leaves_enough_space(std::uint64_t free_bytes, std::uint64_t still_to_come);

} // namespace orvane::web
