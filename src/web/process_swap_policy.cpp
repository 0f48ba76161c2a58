#include "web/process_swap_policy.h"

#include "base/glib_ptr.h"
#include "web/app_scheme.h"
#include "web/page_origin.h"

#include <glib.h>

#include <array>
#include <string>

namespace orvane::web {

namespace {

// Schemes whose documents the page that makes them writes itself.
constexpr std::array<std::string_view, 3> kWrittenInPlace = {"about", "data", "javascript"};

bool scheme_is(const char* scheme, std::string_view name) {
    return g_ascii_strncasecmp(scheme, name.data(), name.size()) == 0 && scheme[name.size()] == '\0';
}

} // namespace

std::optional<DocumentKind> document_kind(std::string_view uri) {
    GCharPtr scheme(g_uri_parse_scheme(std::string(uri).c_str()));
    if (!scheme)
        return std::nullopt;
    for (auto written : kWrittenInPlace)
        if (scheme_is(scheme.get(), written))
            return std::nullopt;
    if (scheme_is(scheme.get(), "blob"))
        uri.remove_prefix(5);
    return has_origin(uri, kAppOrigin) ? DocumentKind::Local : DocumentKind::Other;
}

Arrival ProcessRecord::arriving(DocumentKind kind, Frame frame, Method method) const {
    // A frame of the shell's pages in another page gets no bridge; the
    // process is judged by what else it has shown.
    bool clash = kind == DocumentKind::Local ? frame == Frame::Main && (shown_other_ || live_key_) : local_key_;
    if (!clash)
        return Arrival::Load;
    // A frame cannot change process, and a form cannot be sent again.
    if (frame == Frame::Sub || method == Method::Form)
        return Arrival::Refuse;
    return Arrival::FreshProcess;
}

void ProcessRecord::rendered(DocumentKind kind) {
    if (kind == DocumentKind::Other)
        shown_other_ = true;
}

bool ProcessRecord::may_receive(PageContext key) const {
    if (key == PageContext::Local)
        return !shown_other_ && !live_key_;
    return !local_key_;
}

void ProcessRecord::received(PageContext key) {
    (key == PageContext::Local ? local_key_ : live_key_) = true;
}

} // namespace orvane::web
