/*
 * Judges a download from the engine's report alone and keeps no state. A user's gesture is tried
 * first, then the narrower case of the live site's own files; both look origins up through one
 * helper. The free-space test is separate arithmetic.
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
    return !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
}

} // namespace

bool allow_download(const DownloadSource& source, const std::vector<std::string>& own_origins,
                    const std::vector<std::string>& top_level_origins, std::string_view live_origin) {
    const std::string& destination = source.fetch_destination;
    if (source.user_gesture &&
        (destination == "document" || (destination.empty() && among(source.referrer, top_level_origins))))
        return true;
    // An empty live_origin is refused here because an unknown top_document_origin is empty too,
    // and the two would compare equal.
    if (!among(source.uri, own_origins) || live_origin.empty() || source.top_document_origin != live_origin)
        return false;
    // The live site sends itself as the referrer, or nothing, and its own
    // requests are never another site's.
    if (source.fetch_site == "cross-site")
        return false;
    std::string referrer = origin_of(source.referrer);
    if (destination == "document")
        return referrer == live_origin;
    // Tests the raw referrer, so one that is present but yields no origin does not count as
    // absent.
    return destination.empty() && (source.referrer.empty() || referrer == live_origin);
}

bool leaves_enough_space(std::uint64_t free_bytes, std::uint64_t still_to_come) {
    // The first test keeps the unsigned subtraction from wrapping to a huge number when less than
    // 1 GiB is free.
    return free_bytes >= kMinFreeBytes && free_bytes - kMinFreeBytes >= still_to_come;
}

} // namespace orvane::web
