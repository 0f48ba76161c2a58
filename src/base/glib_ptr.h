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

// A unique_ptr that frees its object with the C library's own function:
// CPtr<GError, g_error_free>.
template <auto Free> struct FreeWith {
    template <typename T> void operator()(T* p) const { Free(p); }
};
template <typename T, auto Free> using CPtr = std::unique_ptr<T, FreeWith<Free>>;

using GErrorPtr = CPtr<GError, g_error_free>;
using GCharPtr = CPtr<char, g_free>;
using GVariantPtr = CPtr<GVariant, g_variant_unref>;
using GBytesPtr = CPtr<GBytes, g_bytes_unref>;
using UriPtr = CPtr<GUri, g_uri_unref>;
using GStrvPtr = CPtr<char*, g_strfreev>;
using GMainLoopPtr = CPtr<GMainLoop, g_main_loop_unref>;
using GMainContextPtr = CPtr<GMainContext, g_main_context_unref>;
using GHashTablePtr = CPtr<GHashTable, g_hash_table_unref>;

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

} // namespace orvane
