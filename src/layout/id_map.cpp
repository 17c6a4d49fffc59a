// The id map file: pairs of an identifier and a name, one record each,
// "Id : <id> Name : <name>", where any run of white space may stand for a
// blank or a line end of that form.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "layout/circuit_layout.h"
#include "layout/preprocessing_support.h"
#include "support/configure.h"
#include "support/errors.h"
#include "support/logger.h"

namespace tolvar {

namespace {

[[noreturn]] void format_error() {
    preprocessing::channel(logger::error).write("ERROR: idmap file format error.").write('\n').flush();
    throw sea::fatal_error("ERROR: idmap file format error.\n");
}

}  // namespace

std::map<std::string, std::string> circuit_layout::parse_idmapfile() const {
    std::map<std::string, std::string> map;
    const configure& settings = preprocessing::settings_of(*this);
    FILE* stream = settings.input.shared_extra.get();
    if (!stream) return map;

    // A word fills at most 128 characters of its buffer; one that fills all
    // of them may have been longer and is refused, as is one of exactly 128.
    constexpr std::size_t longest_word = 127;
    char id[longest_word + 2];
    char name[longest_word + 2];
    for (;;) {
        // The record form has no leading blank, so after the last record's
        // trailing white space the stream stands at its end; the end of the
        // file anywhere inside a record is a format error.
        const int next = std::getc(stream);
        if (next == EOF) break;
        std::ungetc(next, stream);
        if (std::fscanf(stream, "Id : %128s Name : %128s\n", id, name) != 2 ||
            std::strlen(id) > longest_word || std::strlen(name) > longest_word)
            format_error();
        map[id] = name;
    }
    if (std::ferror(stream)) format_error();
    settings.input.shared_extra.reset();
    return map;
}

}  // namespace tolvar
