#include "support/writer.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tolvar::sea {

namespace {

// The reasons of failed writes, one per stream; a run writes a handful of
// files, and a stream beyond the slots is reported without its reason.
struct failed_stream {
    std::atomic<FILE*> stream{nullptr};
    std::atomic<int> reason{0};
};
constexpr int failure_slots = 16;
failed_stream failures[failure_slots];

}  // namespace

void note_write_failure(FILE* stream, int reason) {
    if (stream == nullptr || reason == 0) return;
    for (failed_stream& slot : failures) {
        FILE* held = slot.stream.load();
        if (held == nullptr && slot.stream.compare_exchange_strong(held, stream)) {
            slot.reason.store(reason);
            return;
        }
        if (held == stream) return;
    }
}

bool flush_and_check(FILE* stream, int& reason) {
    reason = 0;
    errno = 0;
    bool const flushed = std::fflush(stream) == 0;
    if (!flushed) note_write_failure(stream, errno);
    bool const whole = flushed && !std::ferror(stream);
    for (failed_stream& slot : failures) {
        if (slot.stream.load() != stream) continue;
        // A reader of a slot just taken may find its reason not yet stored.
        reason = slot.reason.load();
        // The reason is handed over once; a stream found whole frees the slot
        // a closed one at its address may have left.
        slot.stream.store(nullptr);
        break;
    }
    if (whole) reason = 0;
    return whole;
}

writer& writer::write(const char* s) { return write(static_cast<const void*>(s), std::strlen(s)); }

writer& writer::operator()(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vformat(fmt, args);
    va_end(args);
    return *this;
}

writer& writer::format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vformat(fmt, args);
    va_end(args);
    return *this;
}

size_t writer::vformat_size(const char* fmt, va_list args) const {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    return n < 0 ? 0 : static_cast<size_t>(n);
}

file_writer::~file_writer() {
    if (stream_ && std::fflush(stream_) == EOF) note_write_failure(stream_, errno);
}

writer& file_writer::write(char c) {
    if (std::fputc(c, stream_) == EOF) note_write_failure(stream_, errno);
    return *this;
}

writer& file_writer::write(const void* data, size_t n) {
    if (std::fwrite(data, 1, n, stream_) != n) note_write_failure(stream_, errno);
    return *this;
}

writer& file_writer::vformat(const char* fmt, va_list args) {
    if (std::vfprintf(stream_, fmt, args) < 0) note_write_failure(stream_, errno);
    return *this;
}

writer& file_writer::flush() {
    if (std::fflush(stream_) == EOF) note_write_failure(stream_, errno);
    return *this;
}

writer& string_writer::write(char c) {
    target_->push_back(c);
    return *this;
}

writer& string_writer::write(const void* data, size_t n) {
    target_->append(static_cast<const char*>(data), n);
    return *this;
}

writer& string_writer::vformat(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) return *this;
    size_t old = target_->size();
    // Room for the text and the formatter's terminating NUL, which is then dropped.
    target_->append(static_cast<size_t>(n) + 1, '#');
    int written = std::vsnprintf(target_->data() + old, static_cast<size_t>(n) + 1, fmt, args);
    target_->resize(written < 0 ? old : old + static_cast<size_t>(n));
    return *this;
}

multi_writer::~multi_writer() {
    for (writer* w : members_) w->flush();
}

writer& multi_writer::write(char c) {
    for (writer* w : members_) w->write(c);
    return *this;
}

writer& multi_writer::write(const void* data, size_t n) {
    for (writer* w : members_) w->write(data, n);
    return *this;
}

writer& multi_writer::vformat(const char* fmt, va_list args) {
    for (writer* w : members_) {
        va_list copy;
        va_copy(copy, args);
        w->vformat(fmt, copy);
        va_end(copy);
    }
    return *this;
}

writer& multi_writer::flush() {
    for (writer* w : members_) w->flush();
    return *this;
}

}  // namespace tolvar::sea
