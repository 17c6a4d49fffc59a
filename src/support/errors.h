#pragma once

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "support/spin_lock.h"
#include "support/writer.h"

// How this program reports an error, one road for all of it:
//
// - Code that meets a condition the run cannot go on from throws an error of
//   the family below (rooted at base_error). It never ends the process itself.
// - The program's top (main) catches base_error once everything the run built
//   has unwound, reports it (report_error) and returns its status: 1 for every
//   error, or the status a run_end carries.
// - Where an exception may not be thrown plainly (the option reader, a walker
//   thread), error_manager::raise is called instead; once the top has called
//   report_at_top, raise throws, and the error unwinds to the same top.
// - A reader whose interface answers with a bool (the hand-written CAP3D
//   reader) writes its message on the error channel and returns false; its one
//   caller, the layout load step, turns that into an input_error at once.
//
// Nothing below the top ends the process, save raise in a program that has no
// such top (a tool), which reports through the manager and exits.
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
    file_error(std::string const& text, int reason) : basic_error(text), reason_(reason) {}
    // The system's reason (errno) the file could not be opened, 0 when none.
    int reason() const { return reason_; }

private:
    int reason_ = 0;
};

// An input file that cannot be read, with where the reader stopped: the file
// and the 1-based line (0 when the place has no line, as in the binary form).
// The message is the text a user sees, as for any fatal error; the place is
// for callers that want to point at it.
class input_error : public fatal_error {
public:
    input_error(std::string const& text, std::string file, long line)
        : fatal_error(text), file_(std::move(file)), line_(line) {}
    std::string const& file() const { return file_; }
    long line() const { return line_; }
    // The line a report adds after the message to say where the fault is:
    // "ERROR: The fault is in "<file>" at line <line>.\n" ("... is in
    // "<file>".\n" without a line); empty without a file.
    std::string where() const;

private:
    std::string file_;
    long line_ = 0;
};

// The place line of an input error, empty for any other error.
std::string where_line(base_error const& e);

// The end of a run met deep in the library whose text is already written
// where it belongs, ending the process with a status of its own: a written
// layout dump, which is the whole run (status 1), and a failed read of the
// grammar reader's input stream (status 2). The top adds nothing and returns
// `status`. Not a fatal_error, so no reader turns it into an input fault.
class run_end : public base_error {
public:
    run_end(std::string const& text, int status) : base_error(text), status_(status) {}
    int status() const { return status_; }

private:
    int status_ = 1;
};

// A resource the system would not give the run, as a thread it cannot
// start. Not a fatal_error, so no reader turns it into an input fault: the
// input is not at fault.
class resource_error : public base_error {
public:
    using base_error::base_error;
};

namespace config_impl {
// Option errors of the command-line reader.
class configure_error : public fatal_error {
public:
    using fatal_error::fatal_error;
};
}  // namespace config_impl

// Marks an error whose report is the error manager's own line, "ERROR: <text>\n"
// on the standard error and on the log stream when that is another one, rather
// than the bare text on the error channel. Option errors and conditions a walker
// cannot go on from are reported that way, and callers match that line.
class manager_report {
public:
    virtual ~manager_report() = default;
};

// An error of kind T (any of the family) that carries the error manager's report.
// It is caught as T and as base_error, so every catch site stays as it is.
template <class T>
class reported_by_manager : public T, public manager_report {
public:
    static_assert(std::is_base_of_v<base_error, T>);
    explicit reported_by_manager(T const& e) : T(e) {}
    explicit reported_by_manager(std::string const& text) : T(text) {}
};

// True when `e` is to be reported with the error manager's line.
inline bool has_manager_report(base_error const& e) {
    return dynamic_cast<manager_report const*>(&e) != nullptr;
}

// Where errors raised through the manager go. A handler registered for the exact
// static type may take the error; the table is part of the manager's interface,
// but no step of the run registers a handler, so it stays empty and only tests
// that stand in for the top fill it. Otherwise, once the program's top has called
// `report_at_top` (at start-up, before any other thread runs), the error is thrown
// as reported_by_manager<T>, unwinds to the top and is reported there by `report`,
// with status 1; a worker thread never ends the process. Code that runs without
// such a top (a tool, a test) keeps the immediate report and exit.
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
        if (to_top.load(std::memory_order_relaxed)) throw reported_by_manager<std::decay_t<T>>(e);
        report_and_exit(e.what());
    }

    // Called once by the program's entry before anything can raise.
    void report_at_top() { to_top.store(true, std::memory_order_relaxed); }

    // Registers (or with an empty handler removes) the handler for errors raised as T.
    template <class T>
    void set_handler(handler h) {
        spin_guard guard(lock);
        if (h)
            handlers[std::type_index(typeid(T))] = std::move(h);
        else
            handlers.erase(std::type_index(typeid(T)));
    }

    // The report: "ERROR: <message>\n", cut to 1023 bytes with its line end kept,
    // written with write(2) after stdio buffers are flushed, so it follows text
    // already written through stdio.
    void report(const char* message);

    // The report, then the end of the process. It may run on any thread while others
    // still write, so it does not run static destructors: the process ends with _exit(1).
    [[noreturn]] void report_and_exit(const char* message);

    std::unordered_map<std::type_index, handler> handlers;
    file_writer err{stderr};
    file_writer log{stderr};
    spin_lock lock;

private:
    std::atomic<bool> to_top{false};

    error_manager();
};

}  // namespace tolvar::sea
