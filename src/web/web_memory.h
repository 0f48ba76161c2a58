#pragma once

// The web context, made with the engine's own bounds on its web processes'
// memory (base/memory_policy.h, by the machine's memory) and its cache model
// for a browser of documents, which keeps the back/forward cache: a page kept
// open all day stays near its working set, and none is ended for its memory.

#include "base/memory_policy.h"

#include <webkit2/webkit2.h>

#include <cstdint>

namespace orvane::web {

// The machine's physical memory in bytes (0 when the system does not say).
std::uint64_t physical_memory();

// A new context over this storage with the bounds; the caller owns it.
WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data, const memory_policy::Bounds& bounds);

} // namespace orvane::web
