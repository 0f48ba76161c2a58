/*
 * Decides by origin, user gesture and request destination whether a download is saved, and by free
 * space whether it may go on.
 */
#include "web/download_policy.h"

#include "web/page_origin.h"

#include <algorithm>

namespace orvane::web {

namespace {

bool among(std::string_view uri, const std::vector<std::string>& origins) {
    if (uri.size() >= 5 && (uri.substr(0, 5) == "blob:" || uri.substr(0, 5) == "BLOB:"))
        uri.remove_prefix(5);
    std::string origin = origin_of(uri);
    // An address without an origin matches nothing, even in a list that holds an empty string.
    return !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
}

} // namespace

bool allow_download(const DownloadSource& source, const std::vector<std::string>& own_origins,
                    const std::vector<std::string>& top_level_origins) {
    if (among(source.uri, own_origins))
        return true;
    if (!source.user_gesture)
        return false;
    if (source.fetch_destination == "document")
        return true;
    return source.fetch_destination.empty() && among(source.referrer, top_level_origins);
}

bool leaves_enough_space(std::uint64_t free_bytes, std::uint64_t still_to_come) {
    // The first test keeps the unsigned subtraction from wrapping; with 3 GiB free, up to 2 GiB
    // may still come.
    return free_bytes >= kMinFreeBytes && free_bytes - kMinFreeBytes >= still_to_come;
}

} // namespace orvane::web
