/*
 * Answers the engine's requests for the app scheme: the registered callback asks the AppScheme
 * handler for a SchemeResponse and finishes the request with it. Both overloads of
 * finish_scheme_request meet in finish_with and differ only in whether the body bytes are copied
 * or moved.
 */
#include "web/scheme_glue.h"

#include "base/glib_callbacks.h"
#include "base/glib_ptr.h"

#include <libsoup/soup.h>

namespace orvane::web {

namespace {

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* handler = static_cast<const AppScheme*>(data);
    finish_scheme_request(request, handler->respond(webkit_uri_scheme_request_get_uri(request)));
}

} // namespace

namespace {

void finish_with(WebKitURISchemeRequest* request, const SchemeResponse& response, GBytes* body) {
    // The stream holds its own reference to the bytes, so the caller may drop its reference once
    // this returns.
    GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
    GRef<WebKitURISchemeResponse> reply(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
    webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(reply.get(), value.c_str());
        // Content-Type is appended here as well, and a repeated name keeps each of its values.
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // The response takes ownership of the header set.
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

} // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
    GBytesPtr bytes(g_bytes_new(response.body.data(), response.body.size()));
    finish_with(request, response, bytes.get());
}

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse&& response) {
    // The vector lives on the heap until the engine drops the last reference to the bytes, which
    // may be after this call returns.
    auto* body = new std::vector<std::uint8_t>(std::move(response.body));
    GBytesPtr bytes(
        g_bytes_new_with_free_func(body->data(), body->size(), &destroy_cb<std::vector<std::uint8_t>>, body));
    // Only the body was moved out; the status and headers read here are still intact.
    finish_with(request, response, bytes.get());
}

void register_app_scheme(WebKitWebContext* context, const AppScheme& handler) {
    // The handler is passed as a bare pointer with no destroy callback, so the context never frees
    // it.
    webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), on_app_request,
                                           const_cast<AppScheme*>(&handler), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
}

} // namespace orvane::web
