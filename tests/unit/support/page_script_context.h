#pragma once

// A bare JavaScript context in which unit tests run page scripts, with
// `window` standing for the global object as in a page.

#include <jsc/jsc.h>

#include <string>

namespace orvane::test_support {

class Js {
  public:
    // With a source address scripts run as page scripts do, so stacks carry
    // file, line and column.
    explicit Js(const char* source_uri = nullptr) : context(jsc_context_new()), source_uri_(source_uri) {
        eval("var window = globalThis;");
    }
    ~Js() { g_object_unref(context); }
    Js(const Js&) = delete;
    Js& operator=(const Js&) = delete;

    // The completion value as text, or "exception: " and the message.
    std::string eval(const std::string& code) {
        auto size = static_cast<gssize>(code.size());
        JSCValue* value = source_uri_
                              ? jsc_context_evaluate_with_source_uri(context, code.c_str(), size, source_uri_, 1)
                              : jsc_context_evaluate(context, code.c_str(), size);
        std::string text;
        if (JSCException* e = jsc_context_get_exception(context)) {
            text = std::string("exception: ") + jsc_exception_get_message(e);
            jsc_context_clear_exception(context);
        } else {
            char* s = jsc_value_to_string(value);
            text = s ? s : "";
            g_free(s);
        }
        g_object_unref(value);
        return text;
    }

    JSCContext* context;

  private:
    const char* source_uri_;
};

} // namespace orvane::test_support
