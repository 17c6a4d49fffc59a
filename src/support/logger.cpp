#include "support/logger.h"

#include "support/errors.h"
#include "support/file_pool.h"

namespace tolvar {

// Until the first initialize every channel discards, so a stray message before the
// command line is read cannot dereference a null channel.
logger::logger() {
    owned_.push_back(std::make_unique<sea::empty_writer>());
    for (int i = 0; i < 4; ++i) both[i] = console[i] = log[i] = owned_.back().get();
}

logger::~logger() {
    release();
    buffer.clear();
}

logger& logger::instance() {
    // The pool must outlive the logger: the log side may write to a pooled stream, and
    // statics are destroyed in the reverse order of their construction.
    sea::file_pool::instance();
    static logger the_logger;
    return the_logger;
}

void logger::release() {
    // A multi writer flushes its members when destroyed, so the writers go in the reverse
    // of the order they were made in.
    while (!owned_.empty()) owned_.pop_back();
}

void logger::initialize(int level, FILE* f) {
    release();
    log_descriptor_.store(-1, std::memory_order_relaxed);
    bool const to_buffer = f == stdout || f == stderr;
    auto make = [this](std::unique_ptr<sea::writer> w) {
        owned_.push_back(std::move(w));
        return owned_.back().get();
    };
    sea::writer* discard = make(std::make_unique<sea::empty_writer>());
    for (int i = 0; i < 4; ++i) {
        bool const enabled = level >= 0 && level <= 3 && i >= level;
        if (!enabled || f == nullptr) {
            both[i] = console[i] = log[i] = discard;
            continue;
        }
        console[i] = make(std::make_unique<sea::file_writer>(i < 2 ? stdout : stderr));
        if (to_buffer)
            log[i] = make(std::make_unique<sea::string_writer>(&buffer));
        else
            log[i] = make(std::make_unique<sea::file_writer>(f));
        both[i] = make(
            std::make_unique<sea::multi_writer>(std::initializer_list<sea::writer*>{console[i], log[i]}));
    }
    if (f != nullptr && !to_buffer) log_descriptor_.store(fileno(f), std::memory_order_relaxed);
    if (f != nullptr && f != stderr) sea::error_manager::get().log.set_stream(f);
}

}  // namespace tolvar
