/*
 * Loops write(2) until every byte is out, retrying after EINTR and stopping silently on other
 * errors.
 */
#include "support/raw_write.h"

#include <unistd.h>

#include <cerrno>

namespace tolvar::sea {

void write_fully(int fd, const char* text, size_t n) {
    while (n > 0) {
        ssize_t k = ::write(fd, text, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A short write moves past the k bytes taken, so the next call sends only the rest.
        text += k;
        n -= static_cast<size_t>(k);
    }
}

}  // namespace tolvar::sea
