#pragma once

// RAII holders for GLib-family resources. A GObject holder adopts the
// reference it is given; borrow with GRef<T>::ref().

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace orvane {

template <typename T> class GRef {
  public:
    GRef() = default;
    explicit GRef(T* adopted) : ptr_(adopted) {}
    static GRef ref(T* borrowed) {
        if (borrowed)
            g_object_ref(borrowed);
        return GRef(borrowed);
    }
    // Takes a new object that may be floating (a widget not yet in a
    // container): the floating reference becomes this holder's.
    static GRef sink(T* fresh) {
        if (fresh)
            g_object_ref_sink(fresh);
        return GRef(fresh);
    }
    GRef(const GRef& other) : ptr_(other.ptr_) {
        if (ptr_)
            g_object_ref(ptr_);
    }
    GRef(GRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    GRef& operator=(GRef other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~GRef() {
        if (ptr_)
            g_object_unref(ptr_);
    }
    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    T* release() { return std::exchange(ptr_, nullptr); }

  private:
    T* ptr_ = nullptr;
};

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
struct GVariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct GBytesDeleter {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};
struct GUriDeleter {
    void operator()(GUri* u) const { g_uri_unref(u); }
};
struct GStrvDeleter {
    void operator()(char** v) const { g_strfreev(v); }
};
struct GMainLoopDeleter {
    void operator()(GMainLoop* l) const { g_main_loop_unref(l); }
};
struct GMainContextDeleter {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
struct GHashTableDeleter {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};

using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;
using UriPtr = std::unique_ptr<GUri, GUriDeleter>;
using GStrvPtr = std::unique_ptr<char*, GStrvDeleter>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopDeleter>;
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextDeleter>;
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableDeleter>;

// Lets a C out-parameter fill a unique_ptr: f(out_ptr(error)).
template <typename T, typename D> class OutPtr {
  public:
    explicit OutPtr(std::unique_ptr<T, D>& owner) : owner_(owner) {}
    ~OutPtr() { owner_.reset(raw_); }
    operator T**() { return &raw_; }

  private:
    std::unique_ptr<T, D>& owner_;
    T* raw_ = nullptr;
};

template <typename T, typename D> OutPtr<T, D> out_ptr(std::unique_ptr<T, D>& owner) {
    return OutPtr<T, D>(owner);
}

inline std::string error_message(const GErrorPtr& error) {
    return error ? std::string(error->message) : std::string("unknown error");
}

// Removes its GLib source when it goes away.
class SourceId {
  public:
    SourceId() = default;
    explicit SourceId(guint id) : id_(id) {}
    SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    SourceId& operator=(SourceId&& other) noexcept {
        reset();
        id_ = std::exchange(other.id_, 0);
        return *this;
    }
    ~SourceId() { reset(); }
    void reset() {
        if (id_)
            g_source_remove(id_);
        id_ = 0;
    }
    guint release() { return std::exchange(id_, 0); }

  private:
    guint id_ = 0;
};

} // namespace orvane
