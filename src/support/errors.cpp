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

void error_manager::report_and_exit(const char* message) {
    char line[1024];
    int n = std::snprintf(line, sizeof line, "ERROR: %s\n", message);
    size_t length =
        n < 0 ? 0 : (static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    // Text already written through stdio comes first; a message cut by the bound still ends its line.
    if (length > 0 && line[length - 1] != '\n') line[length - 1] = '\n';
    std::fflush(nullptr);
    FILE* err_stream = err.stream();
    FILE* log_stream = log.stream();
    if (err_stream) write_fully(fileno(err_stream), line, length);
    if (log_stream && log_stream != err_stream) write_fully(fileno(log_stream), line, length);
    _exit(1);
}

}  // namespace tolvar::sea
