#pragma once

// Errors are values. A Result holds either the value or the failure text
// that, for page commands, is exactly what the page receives.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvane {

// The text is what callers show; beside it an error may say what failed in
// a form code can test: the errno of an OS failure, or a code of the domain
// that produced it (see the domain's own enum).
struct Error {
    std::string message;
    int os_errno = 0; // 0 when the OS did not report this failure
    int code = 0;     // the producing domain's code; 0 when it has none
};

inline Error make_error(std::string message) {
    return Error{std::move(message)};
}

// A failure of the domain's own kind, e.g. make_error(Status::Locked, "...").
template <typename Code>
requires std::is_enum_v<Code>
inline Error make_error(Code code, std::string message) {
    return Error{std::move(message), 0, static_cast<int>(code)};
}

template <typename T> class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }

    const Error& error() const {
        assert(!ok());
        return std::get<1>(state_);
    }
    Error&& take_error() {
        assert(!ok());
        return std::get<1>(std::move(state_));
    }

  private:
    std::variant<T, Error> state_;
};

template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        assert(failed_);
        return error_;
    }
    Error&& take_error() {
        assert(failed_);
        return std::move(error_);
    }

  private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

// Propagates a failure to the caller; evaluates to the value otherwise.
#define ORVANE_TRY(expr)                                                                                               \
    ({                                                                                                                 \
        auto orvane_try_result_ = (expr);                                                                              \
        if (!orvane_try_result_.ok())                                                                                  \
            return orvane_try_result_.take_error();                                                                    \
        std::move(orvane_try_result_).value();                                                                         \
    })

#define ORVANE_TRY_VOID(expr)                                                                                          \
    do {                                                                                                               \
        auto orvane_try_result_ = (expr);                                                                              \
        if (!orvane_try_result_.ok())                                                                                  \
            return orvane_try_result_.take_error();                                                                    \
    } while (0)

} // namespace orvane
