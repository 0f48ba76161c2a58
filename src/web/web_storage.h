#pragma once

// Where the web view keeps what pages store (cookies, local storage,
// IndexedDB, service workers, the HTTP cache): under the application's own
// data and cache directories, private to the user, and kept between runs as
// a browser keeps them. Persistent cookies live in an SQLite file beside the
// rest; session cookies end with the process.

#include "base/glib_ptr.h"

#include <webkit2/webkit2.h>

#include <string_view>

namespace orvane::web {

// Once, before the web context and any page: the storage of the
// application with this identifier.
GRef<WebKitWebsiteDataManager> open_website_data(std::string_view identifier);

} // namespace orvane::web
