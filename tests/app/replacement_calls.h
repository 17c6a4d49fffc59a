#pragma once
// The calls by which results take a file's place, made to fail as a mount
// point or a full disk makes them, and put back when a test is done.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "app/run_files.h"

namespace tolvar::test_support {

// Puts back the calls that replace a file's content when a test is done with
// its own.
struct replaced_calls {
    run_files::replacement_calls const saved = run_files::replacement;
    ~replaced_calls() { run_files::replacement = saved; }
};

inline int renames_nothing(const char*, const char*) {
    errno = EBUSY;  // as at a single-file mount point
    return -1;
}

inline int reserves_nothing(int, off_t, off_t) { return 0; }

// As ext4 on a full disk: the file grows by what could be allocated, here all
// of it, and the call fails.
inline int fills_the_disk(int fd, off_t offset, off_t length) {
    EXPECT_EQ(::ftruncate(fd, offset + length), 0);
    return ENOSPC;
}

}  // namespace tolvar::test_support
