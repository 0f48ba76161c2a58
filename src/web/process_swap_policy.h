#pragma once

// Which documents and which invoke keys one web process of the window may
// be given. The engine renders the window's pages in one web process whatever
// their origin, so the shell keeps the two kinds apart itself: a process that
// has shown a document of any origin but the shell's own pages never gets the
// shell's pages' key, and a process that got that key never shows such a
// document, nor gets the live site's key. A main-frame document that would
// break this is loaded in a fresh process instead. Pure logic; web/process_swap
// applies it to the view.

#include "core/app.h"

#include <optional>
#include <string_view>

namespace orvane::web {

// What a document is, for the process that would render it.
enum class DocumentKind { Local, Other };

// The kind of the document at uri by its origin (a blob: address counts as
// the origin it was made in); nullopt for one its own parent or opener wrote
// (about:, data:, javascript:), which brings nothing of another site.
std::optional<DocumentKind> document_kind(std::string_view uri);

// What becomes of a document about to come into the process.
enum class Arrival {
    Load,         // rendered there
    FreshProcess, // the main frame's: the process is ended, the document loaded in a new one
    Refuse,       // not loaded: a frame's, or a form, which is never sent twice
};

enum class Frame { Main, Sub };
enum class Method { Repeatable, Form };

// What one web process of the window has been given, from its start to its
// end: a process that ends takes it along, and the next starts empty.
class ProcessRecord {
  public:
    Arrival arriving(DocumentKind kind, Frame frame, Method method) const;
    void rendered(DocumentKind kind);
    bool may_receive(PageContext key) const;
    void received(PageContext key);

  private:
    bool shown_other_ = false; // a document of another origin than the shell's pages
    bool local_key_ = false;
    bool live_key_ = false;
};

} // namespace orvane::web
