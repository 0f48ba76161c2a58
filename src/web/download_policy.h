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
    // The user had just clicked, or otherwise acted, to go to this address.
    bool user_gesture = false;
};

// Saved when the file comes from one of the live site's own origins
// (production, storage, API; a blob: address by the origin that made it), or
// else when the user asked for it in the window's top-level document: a
// gesture, and a request that the engine marks as the main frame's, or that
// names a top-level origin as its referrer. A frame of another origin never
// saves a file by itself.
bool allow_download(const DownloadSource& source, const std::vector<std::string>& own_origins,
                    const std::vector<std::string>& top_level_origins);

// A download stops while the download folder's file system has less than
// this free, and never starts when its announced length would leave less.
inline constexpr std::uint64_t kMinFreeBytes = std::uint64_t(1) << 30;
bool leaves_enough_space(std::uint64_t free_bytes, std::uint64_t still_to_come);

} // namespace orvane::web
