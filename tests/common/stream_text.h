#pragma once
// What a stdio stream holds, read back from its start.

#include <cstdio>
#include <string>

namespace tolvar::test_support {

inline std::string read_back(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
}

}  // namespace tolvar::test_support
