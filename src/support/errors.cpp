#include "support/errors.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/file_pool.h"
#include "support/raw_write.h"

namespace tolvar::sea {

error_manager::error_manager() { handlers.max_load_factor(1.0f); }

error_manager& error_manager::get() {
    // Constructed first, the file pool is destroyed last: the log writer may hold a pooled stream.
    file_pool::instance();
    static error_manager manager;
    return manager;
}

void error_manager::report(const char* message) {
    // The line keeps the bound of every message: a message cut by it still ends its line.
    constexpr size_t longest = 1023;
    std::string line = "ERROR: ";
    line += message;
    line += '\n';
    if (line.size() > longest) {
        line.resize(longest);
        line.back() = '\n';
    }
    // Text already written through stdio comes first.
    std::fflush(nullptr);
    FILE* err_stream = err.stream();
    FILE* log_stream = log.stream();
    if (err_stream) write_fully(fileno(err_stream), line.data(), line.size());
    if (log_stream && log_stream != err_stream) write_fully(fileno(log_stream), line.data(), line.size());
}

void error_manager::report_and_exit(const char* message) {
    report(message);
    _exit(1);
}

}  // namespace tolvar::sea

namespace tolvar::sea {

std::string input_error::where() const {
    if (file_.empty()) return {};
    std::string text = "ERROR: The fault is in \"" + file_ + "\"";
    if (line_ > 0) text += " at line " + std::to_string(line_);
    return text + ".\n";
}

std::string where_line(base_error const& e) {
    auto const* input = dynamic_cast<input_error const*>(&e);
    return input ? input->where() : std::string();
}

}  // namespace tolvar::sea
