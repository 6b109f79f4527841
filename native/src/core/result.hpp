/*
 * Carries either a result or an error text back to the caller by return value. Functions return a
 * plain value or an Error and the constructors wrap it; callers check is_error() before they read
 * either side.
 */
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace calvora {

// A failure with the text the page or the user sees.
struct Error {
    std::string message;
};

// A value or an Error; C++20 has no std::expected.
template<typename T>
class [[nodiscard]] Result {
public:
    // Implicit, so that a function can simply return its value.
    Result(T value)
        : m_state(std::move(value))
    {
    }
    Result(Error error)
        : m_state(std::move(error))
    {
    }

    bool is_error() const { return std::holds_alternative<Error>(m_state); }
    explicit operator bool() const { return !is_error(); }

    // Throws std::bad_variant_access when an Error is held.
    T& value() & { return std::get<T>(m_state); }
    T const& value() const& { return std::get<T>(m_state); }
    // Lets move-only values such as unique_ptr be taken out of a Result that is no longer needed.
    T&& value() && { return std::get<T>(std::move(m_state)); }
    Error const& error() const { return std::get<Error>(m_state); }

private:
    std::variant<T, Error> m_state;
};

// A variant cannot hold void, so success is a flag here, and a default-constructed object means
// success. Unlike the general template, error() does not throw on success but returns an empty
// message.
template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
        , m_failed(true)
    {
    }

    bool is_error() const { return m_failed; }
    explicit operator bool() const { return !m_failed; }
    Error const& error() const { return m_error; }

private:
    Error m_error;
    bool m_failed { false };
};

}
