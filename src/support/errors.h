#pragma once

#include <functional>
#include <stdexcept>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "support/spin_lock.h"
#include "support/writer.h"

namespace tolvar::sea {

// Root of every program error; the message is the text a user sees.
class base_error : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Unrecoverable input, option, layout and geometry conditions.
class fatal_error : public base_error {
public:
    using base_error::base_error;
};

// A malformed coupling stop condition and other recoverable-looking input faults.
class basic_error : public base_error {
public:
    using base_error::base_error;
};

// A file that cannot be opened.
class file_error : public basic_error {
public:
    using basic_error::basic_error;
};

namespace config_impl {
// Option errors of the command-line reader.
class configure_error : public fatal_error {
public:
    using fatal_error::fatal_error;
};
}  // namespace config_impl

// Reports errors met where no exception may escape (option conversion, walker
// threads). A handler registered for the exact static type may take the error;
// otherwise the process ends with status 1 after "ERROR: <text>".
class error_manager {
public:
    using handler = std::function<bool(base_error const&)>;

    static error_manager& get();

    // Returns only when a handler registered for std::decay_t<T> returned true.
    template <class T>
    void raise(T&& e) {
        static_assert(std::is_base_of_v<base_error, std::decay_t<T>>);
        handler found;
        {
            spin_guard guard(lock);
            auto it = handlers.find(std::type_index(typeid(std::decay_t<T>)));
            if (it != handlers.end()) found = it->second;
        }
        if (found && found(e)) return;
        report_and_exit(e.what());
    }

    // Registers (or with an empty handler removes) the handler for errors raised as T.
    template <class T>
    void set_handler(handler h) {
        spin_guard guard(lock);
        if (h)
            handlers[std::type_index(typeid(T))] = std::move(h);
        else
            handlers.erase(std::type_index(typeid(T)));
    }

    // The default report. It may run on any thread while others still write, so it
    // does not run static destructors: stdio buffers are flushed, the line goes out
    // with write(2) and the process ends with _exit(1).
    [[noreturn]] void report_and_exit(const char* message);

    std::unordered_map<std::type_index, handler> handlers;
    file_writer err{stderr};
    file_writer log{stderr};
    spin_lock lock;

private:
    error_manager();
};

}  // namespace tolvar::sea
