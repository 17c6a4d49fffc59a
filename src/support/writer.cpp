#include "support/writer.h"

#include <cstring>

namespace tolvar::sea {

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
    if (stream_) std::fflush(stream_);
}

writer& file_writer::write(char c) {
    std::fputc(c, stream_);
    return *this;
}

writer& file_writer::write(const void* data, size_t n) {
    std::fwrite(data, 1, n, stream_);
    return *this;
}

writer& file_writer::vformat(const char* fmt, va_list args) {
    std::vfprintf(stream_, fmt, args);
    return *this;
}

writer& file_writer::flush() {
    std::fflush(stream_);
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
