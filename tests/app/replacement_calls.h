#pragma once
// The calls by which results take a file's place, made to fail as a mount
// point or a full disk makes them, and put back when a test is done.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/staged_results.h"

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
inline int renames_nothing(const char*, const char*, unsigned) {
    errno = EBUSY;
    return -1;
}

// No rename, with flags or without, may put results in place.
inline void make_renames_fail() {
    run_files::replacement.rename = renames_nothing;
    run_files::replacement.rename_with_flags = renames_nothing;
}

// The system's rename with renameat2's flags, for a test's own call to end
// with.
inline int system_rename_with_flags(const char* from, const char* to, unsigned flags) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

inline int reserves_nothing(int, off_t, off_t) { return 0; }

// As ext4 on a full disk: the file grows by what could be allocated, here all
// of it, and the call fails.
inline int fills_the_disk(int fd, off_t offset, off_t length) {
    EXPECT_EQ(::ftruncate(fd, offset + length), 0);
    return ENOSPC;
}

}  // namespace tolvar::test_support
