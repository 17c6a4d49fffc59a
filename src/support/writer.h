#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace tolvar::sea {

// An output sink. A message is written as one chain on one writer:
//   w("format %d", x).write('\n').flush();
// Writers report no errors and take no lock.
class writer {
public:
    virtual ~writer() = default;
    virtual writer& write(char c) = 0;
    virtual writer& write(const void* data, size_t n) = 0;
    virtual writer& vformat(const char* fmt, va_list args) = 0;
    virtual writer& flush() = 0;

    writer& write(const char* s);
    writer& operator()(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    writer& format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // Length of the formatted text; args is copied, so the caller's list stays usable.
    size_t vformat_size(const char* fmt, va_list args) const;
};

// Writes to a stdio stream it does not own; the destructor flushes, never closes.
// A write that fails leaves the system's reason with the stream, for
// `flush_and_check`.
class file_writer : public writer {
public:
    explicit file_writer(FILE* stream) : stream_(stream) {}
    ~file_writer() override;
    using writer::write;
    writer& write(char c) override;
    writer& write(const void* data, size_t n) override;
    writer& vformat(const char* fmt, va_list args) override;
    writer& flush() override;

    FILE* stream() const { return stream_; }
    void set_stream(FILE* stream) { stream_ = stream; }

private:
    FILE* stream_;
};

// Appends to a string it does not own.
class string_writer : public writer {
public:
    explicit string_writer(std::string* target) : target_(target) {}
    using writer::write;
    writer& write(char c) override;
    writer& write(const void* data, size_t n) override;
    writer& vformat(const char* fmt, va_list args) override;
    writer& flush() override { return *this; }

private:
    std::string* target_;
};

// Forwards every call to its members in order; the members are not owned.
class multi_writer : public writer {
public:
    multi_writer() = default;
    multi_writer(std::initializer_list<writer*> members) : members_(members) {}
    ~multi_writer() override;
    using writer::write;
    writer& write(char c) override;
    writer& write(const void* data, size_t n) override;
    writer& vformat(const char* fmt, va_list args) override;
    writer& flush() override;

    void add(writer* member) { members_.push_back(member); }
    std::vector<writer*> const& members() const { return members_; }

private:
    std::vector<writer*> members_;
};

// Discards everything.
class empty_writer : public writer {
public:
    using writer::write;
    writer& write(char) override { return *this; }
    writer& write(const void*, size_t) override { return *this; }
    writer& vformat(const char*, va_list) override { return *this; }
    writer& flush() override { return *this; }
};

// Pushes everything written to `stream` to its file. True when all of it got
// there; otherwise false, with the system's reason (errno) of the first write
// that failed in `reason` (handed over once), 0 when none is known. stdio keeps only a flag that
// a write failed, so the reason is taken when it happens: by the file
// writers, and by this call for its own flush.
bool flush_and_check(FILE* stream, int& reason);

// Keeps `reason` (errno, not 0) as the reason `stream` lost text, unless one
// is kept already. Cheap enough for the failure path only.
void note_write_failure(FILE* stream, int reason);

}  // namespace tolvar::sea
