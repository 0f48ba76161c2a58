#pragma once

// Registration of the app scheme with the web engine.

#include "web/app_scheme.h"

#include <webkit2/webkit2.h>

namespace orvane::web {

// The scheme serves embedded pages with the app origin; the handler must
// outlive the web context.
void register_app_scheme(WebKitWebContext* context, const AppScheme& handler);

// Finishes a scheme request with a complete response.
void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response);
// The same, handing the body over to the engine instead of copying it.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse&& response);

} // namespace orvane::web
