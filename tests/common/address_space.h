#pragma once
// A bounded address space for tests of threads the system cannot start:
// each thread reserves its stack, so a bound just above what the process
// holds lets a counted number of threads start and stops the next.

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace tolvar::testing {

// Bounds the address space to what the process holds now, room for
// `stacks` more thread stacks of the default size and half of one more, so
// that the next thread past them cannot reserve its stack. For the child of
// a death test: the bound stays. A process that cannot set it ends with
// status 3.
inline void leave_room_for_stacks(int stacks) {
    pthread_attr_t attr;
    size_t stack = 0;
    if (pthread_getattr_default_np(&attr) != 0 || pthread_attr_getstacksize(&attr, &stack) != 0) std::exit(3);
    pthread_attr_destroy(&attr);
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) std::exit(3);
    std::fclose(statm);
    auto const held = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) std::exit(3);
    limit.rlim_cur = held + static_cast<rlim_t>(stack) * static_cast<rlim_t>(stacks) + stack / 2;
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(3);
}

}  // namespace tolvar::testing
