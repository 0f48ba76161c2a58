#pragma once

// One way to hand C++ state to GLib: every callable and every piece of data
// given to a signal, an object, a main-loop source or an async call is owned
// by what GLib holds, and goes when that goes. Main thread only, as the
// objects are.

#include "base/glib_ptr.h"

#include <gio/gio.h>
#include <glib-object.h>

#include <chrono>
#include <memory>
#include <type_traits>
#include <utility>

namespace orvane {

// The GDestroyNotify of a T made with new.
template <typename T> void destroy_cb(gpointer data) {
    delete static_cast<T*>(data);
}

// The GClosureNotify of a T made with new.
template <typename T> void destroy_closure_cb(gpointer data, GClosure*) {
    delete static_cast<T*>(data);
}

namespace glib_detail {

template <typename Method> struct CallableTraits;
template <typename C, typename R, typename... Args> struct CallableTraits<R (C::*)(Args...) const> {
    template <typename F> static R call(Args... args, gpointer data) { return (*static_cast<F*>(data))(args...); }
};
template <typename C, typename R, typename... Args> struct CallableTraits<R (C::*)(Args...)> {
    template <typename F> static R call(Args... args, gpointer data) { return (*static_cast<F*>(data))(args...); }
};

} // namespace glib_detail

// Connects callable to the object's signal. The callable takes the signal's
// own arguments (the object first, no user data) and returns what the signal
// returns, so a wrong signature fails where the handler is written rather
// than at run time. It and everything it holds live as long as the
// connection: until the object is disposed, or the handler is disconnected.
template <typename Object, typename F> gulong connect(Object* object, const char* signal, F callable) {
    using Traits = glib_detail::CallableTraits<decltype(&F::operator())>;
    return g_signal_connect_data(object, signal, G_CALLBACK(&Traits::template call<F>), new F(std::move(callable)),
                                 &destroy_closure_cb<F>, G_CONNECT_DEFAULT);
}

// Gives the object ownership of value under key: it is deleted when the
// object is finalised or the key is set again. Returns the value.
template <typename Object, typename T> T* attach(Object* object, const char* key, std::unique_ptr<T> value) {
    T* raw = value.release();
    g_object_set_data_full(G_OBJECT(object), key, raw, &destroy_cb<T>);
    return raw;
}

// The object's value attached under key, or null.
template <typename T, typename Object> T* attached(Object* object, const char* key) {
    return static_cast<T*>(g_object_get_data(G_OBJECT(object), key));
}

// A GAsyncReadyCallback and its data that run callable(source, result)
// once; the callable goes when it has run.
template <typename F> std::pair<GAsyncReadyCallback, gpointer> async_callback(F callable) {
    GAsyncReadyCallback run = [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<F> held(static_cast<F*>(data));
        (*held)(source, result);
    };
    return {run, new F(std::move(callable))};
}

// One pending run of a callable on the main loop, after a delay or when
// idle. Resetting or dropping it cancels the run and frees the callable; once
// the callable runs the owner is empty again, so the callable may schedule
// the next run on the same owner. It stays where it was made: the pending
// run refers to it.
class PendingCall {
  public:
    PendingCall() = default;
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    ~PendingCall() { reset(); }

    // Replaces any pending run.
    template <typename F> void after(std::chrono::milliseconds delay, F callable, int priority = G_PRIORITY_DEFAULT) {
        reset();
        auto* state = new State<F>{this, std::move(callable)};
        id_ = g_timeout_add_full(priority, static_cast<guint>(delay.count()), &State<F>::run, state,
                                 &destroy_cb<State<F>>);
    }
    template <typename F> void when_idle(F callable, int priority = G_PRIORITY_DEFAULT_IDLE) {
        reset();
        auto* state = new State<F>{this, std::move(callable)};
        id_ = g_idle_add_full(priority, &State<F>::run, state, &destroy_cb<State<F>>);
    }

    bool pending() const { return id_ != 0; }
    void reset() {
        if (guint id = std::exchange(id_, 0))
            g_source_remove(id);
    }

  private:
    template <typename F> struct State {
        PendingCall* owner;
        F callable;
        static gboolean run(gpointer data) {
            auto* self = static_cast<State*>(data);
            // Emptied first: the callable may schedule again, or drop the
            // owner; the source itself ends when this returns.
            self->owner->id_ = 0;
            self->callable();
            return G_SOURCE_REMOVE;
        }
    };

    guint id_ = 0;
};

} // namespace orvane
