#include "cap3d/cap3d_parser.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cap3d/number_prefix.h"
#include "support/errors.h"
#include "support/format_message.h"
#include "support/logger.h"
#include "support/writer.h"

namespace tolvar {

const std::string Cap3dParser::BIN_FLAG = "CAP3D_BINARY";
const std::string Cap3dParser::SEPARATOR = " \t(,)\r\n";

namespace {

constexpr std::array<bool, 256> separator_table() {
    std::array<bool, 256> table{};
    for (char c : {' ', '\t', '(', ',', ')', '\r', '\n'}) table[static_cast<unsigned char>(c)] = true;
    return table;
}
constexpr std::array<bool, 256> separators = separator_table();

// Bytes that continue a word and can open no comment: neither separators nor
// '/'. Runs of them are taken at once.
constexpr std::array<bool, 256> word_byte_table() {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] = !separators[static_cast<std::size_t>(c)];
    table[static_cast<unsigned char>('/')] = false;
    return table;
}
constexpr std::array<bool, 256> word_bytes = word_byte_table();

// The closing tags at which a chunk may be cut. "</plate_medium>", "</coord>"
// and "</capacitance>" are left out on purpose: a chunk never ends inside
// the plate medium, vertex list or task entry they close.
constexpr const char* cut_tags[] = {"</cap3d>", "</window>",    "</medium>", "</conductor>", "</layer>",
                                    "</task>",  "</parameter>", "</block>",  "</poly>"};

bool is_cut_tag(const char* word) {
    if (word[0] != '<' || word[1] != '/') return false;
    for (const char* tag : cut_tags)
        if (std::strcmp(word, tag) == 0) return true;
    return false;
}

// The first bytes decide most comparisons of a word with a keyword.
bool equal(const char* word, const char* text) { return word[0] == text[0] && std::strcmp(word, text) == 0; }

}  // namespace

bool Cap3dParser::isSeparator(char c) { return separators[static_cast<unsigned char>(c)]; }

bool Cap3dParser::isTag(const char* word) {
    const std::size_t n = std::strlen(word);
    return n > 2 && word[0] == '<' && word[n - 1] == '>';
}

Cap3dParser::Cap3dParser(struct circuit_layout::raw& raw, int ncuts, bool enable_floating,
                         bool manhattan_approximation)
    : raw_(raw),
      ncuts_(ncuts),
      enable_floating_(enable_floating),
      manhattan_approximation_(manhattan_approximation) {}

Cap3dParser::~Cap3dParser() { clearPending(); }

void Cap3dParser::set_chunk_size(std::size_t bytes) {
    chunk_size_ = std::clamp<std::size_t>(bytes, 2, CHUNK_SIZE);
    buffer_.reset();  // sized for the old chunks
}

void Cap3dParser::set_threads(int threads) { threads_ = std::max(threads, 1); }

void Cap3dParser::set_segment_size(std::size_t bytes) { segment_size_ = std::max<std::size_t>(bytes, 2); }

sea::writer* Cap3dParser::channel(int level) const {
    return ahead_ ? nullptr : logger::instance().both[level];
}

// ---------------------------------------------------------------------------
// Messages

bool Cap3dParser::syntaxError(const char* word) {
    if (sea::writer* w = channel(logger::error)) (*w)("ERROR: (Syntax) \"%s\".", word).write('\n').flush();
    return false;
}

bool Cap3dParser::syntaxError(const char* word, const char* detail) {
    if (sea::writer* w = channel(logger::error))
        (*w)("ERROR: (Syntax) \"%s\". %s", word, detail).write('\n').flush();
    return false;
}

bool Cap3dParser::unclosedError(const char* word, const char* element) {
    if (sea::writer* w = channel(logger::error))
        (*w)("ERROR: (Syntax) \"%s\". The <%s> before it has no </%s>.", word, element, element)
            .write('\n')
            .flush();
    return false;
}

bool Cap3dParser::unknownWord(const char* word, const char* element) {
    // No element nests another, so a tag where a keyword belongs means the
    // element was never closed.
    return isTag(word) ? unclosedError(word, element) : syntaxError(word);
}

const char* Cap3dParser::openContainer() const {
    if (state_ & medium_bit) return "medium";
    if (state_ & conductor_bit) return "conductor";
    return nullptr;
}

bool Cap3dParser::endOfWords() {
    // The list of a chunk ends with a closing tag, so an element runs past it
    // only when that tag stood where the element takes a word value. The
    // element is read again, whole, once the next chunk brings more words.
    out_of_words_ = true;
    return false;
}

// ---------------------------------------------------------------------------
// Value readers

bool Cap3dParser::nextWord(unsigned& index, const char*& word) {
    if (static_cast<std::size_t>(index) + 1 >= words_.size()) return endOfWords();
    word = words_[++index];
    at_ = word;
    return true;
}

bool Cap3dParser::skipWords(unsigned& index, unsigned count) {
    const char* word = nullptr;
    for (unsigned k = 0; k < count; ++k)
        if (!nextWord(index, word)) return false;
    return true;
}

bool Cap3dParser::nextNumber(unsigned& index, double& value) {
    const char* word = nullptr;
    if (!nextWord(index, word)) return false;
    return toNumber(word, value);
}

bool Cap3dParser::toNumber(const char* word, double& value) {
    // The longest prefix that converts counts; the rest of the word is
    // ignored. A word without such a prefix, or whose number is infinite or
    // not a number (also by overflow), is refused rather than read as 0.
    double v = 0.0;
    if (!read_number_prefix(word, v)) return syntaxError(word, "A number is expected.");
    if (!std::isfinite(v)) return syntaxError(word, "The number is out of range.");
    value = v;
    return true;
}

bool Cap3dParser::nextInteger(unsigned& index, long lowest, long highest, long& value) {
    const char* word = nullptr;
    if (!nextWord(index, word)) return false;
    // The value is the base-10 prefix of the word. The decimal conversion of
    // the same word must be a finite number within the field as well, so that
    // "1e20", "inf" or "nan" are refused instead of read as 1 or 0.
    double as_double = 0.0;
    if (!read_number_prefix(word, as_double)) return syntaxError(word, "An integer is expected.");
    if (!std::isfinite(as_double) || as_double < static_cast<double>(lowest) ||
        as_double >= static_cast<double>(highest) + 1.0)
        return syntaxError(word, "The integer is out of range.");
    errno = 0;
    char* stop = nullptr;
    long v = std::strtol(word, &stop, 10);
    if (errno == ERANGE || v < lowest || v > highest)
        return syntaxError(word, "The integer is out of range.");
    value = v;
    return true;
}

// ---------------------------------------------------------------------------
// Entry

bool Cap3dParser::parse(std::string path, std::string ascii_path) {
    error_file_ = path;
    error_line_ = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (sea::writer* w = channel(logger::error))
            (*w)("ERROR: Failed to open \"%s\".", path.c_str()).write('\n').flush();
        result_ = false;
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(file, &std::fclose);
    return parse(file, path, ascii_path);
}

bool Cap3dParser::parse(std::FILE* file, std::string path, std::string ascii_path) {
    error_file_ = path;
    error_line_ = 0;
    // A pipe, a terminal or a device is read in one pass: what a chunk
    // leaves for the next is kept rather than read again, and lines are
    // counted on the way, since the text cannot be read a second time.
    struct stat status;
    seekable_ = ::fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
    size_hint_ = seekable_ && status.st_size >= 0 ? static_cast<std::size_t>(status.st_size) : 0;
    buffer_.reset();
    if (seekable_ && std::fseek(file, 0, SEEK_SET) != 0) {
        result_ = readFailure();
        return false;
    }
    char signature[12] = {};
    std::size_t got = std::fread(signature, 1, sizeof signature, file);
    if (got == BIN_FLAG.size() && std::memcmp(signature, BIN_FLAG.data(), BIN_FLAG.size()) == 0) {
        binary_ = true;
        try {
            result_ = parseBinary(file, ascii_path) && checkLayerIds();
        } catch (const sea::fatal_error& e) {
            throw sea::input_error(e.what(), path, 0);
        }
        return result_;
    }
    at_ = nullptr;
    at_end_ = no_position_ = false;
    if (seekable_) {
        std::rewind(file);
    } else {
        // The bytes read to look for the signature begin the text.
        tail_.assign(signature, got);
        stream_offset_ = static_cast<long long>(got);
    }
    long long size = -1;
    if (seekable_ && threads_ > 1 && std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
        std::rewind(file);
    }
    try {
        const bool read = size >= 2 * static_cast<long long>(segment_size_)
                              ? parseTextInSegments(file, path, size)
                              : parseText(file);
        result_ = read && checkLayerIds();
    } catch (const sea::fatal_error& e) {
        locateError(path);
        throw sea::input_error(e.what(), path, error_line_);
    }
    if (!result_) locateError(path);
    return result_;
}

long long Cap3dParser::offsetOf(const char* word) const {
    if (word == nullptr) return -1;
    if (chunk_ != nullptr && word >= chunk_ && word < chunk_ + chunk_length_)
        return chunk_offset_ + (word - chunk_);
    for (std::size_t k = 0; k < carried_.size(); ++k)
        if (carried_[k].c_str() == word) return carried_offsets_[k];
    return -1;
}

long Cap3dParser::streamLine(const char* word) const {
    if (chunk_ != nullptr && word >= chunk_ && word < chunk_ + chunk_length_)
        return lines_before_chunk_ + 1 +
               static_cast<long>(std::count(pristine_.data(), pristine_.data() + (word - chunk_), '\n'));
    for (std::size_t k = 0; k < carried_.size(); ++k)
        if (carried_[k].c_str() == word) return carried_lines_[k];
    return 0;
}

void Cap3dParser::countStreamLines(std::size_t length) {
    for (std::size_t k = 0; k < length; ++k) {
        const char c = pristine_[k];
        if (c == '\n')
            ++lines_before_chunk_;
        else if (!isSeparator(c))
            last_text_line_ = lines_before_chunk_ + 1;
    }
}

void Cap3dParser::carryStreamLines(std::size_t from, std::deque<long>& lines) const {
    // The words are in file order: one scan of the chunk finds all lines.
    std::size_t scanned = 0;
    long line = lines_before_chunk_ + 1;
    for (std::size_t k = from; k < words_.size(); ++k) {
        const char* word = words_[k];
        if (k < carried_.size()) {
            // The list begins with the carried words, in their order.
            lines.push_back(carried_lines_[k]);
            continue;
        }
        const std::size_t at = static_cast<std::size_t>(word - chunk_);
        line += static_cast<long>(std::count(pristine_.data() + scanned, pristine_.data() + at, '\n'));
        scanned = at;
        lines.push_back(line);
    }
}

void Cap3dParser::locateError(const std::string& path) {
    error_line_ = 0;
    if (no_position_) return;
    if (!seekable_) {
        error_line_ = at_end_ ? last_text_line_ : (at_ ? streamLine(at_) : 0);
        return;
    }
    const long long offset = at_end_ ? -1 : offsetOf(at_);
    if (offset < 0 && !at_end_) return;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return;
    // The line of the byte at `offset`: one more than the line feeds before
    // it. A file that ended too soon names its last line that holds a word
    // character, not the empty one after its last line feed.
    long line = 1;
    long last_with_text = 1;
    std::vector<char> block(1 << 16);
    long long seen = 0;
    for (;;) {
        std::size_t n = std::fread(block.data(), 1, block.size(), file.get());
        if (n == 0) break;
        if (offset >= 0 && seen + static_cast<long long>(n) > offset)
            n = static_cast<std::size_t>(offset - seen);
        for (std::size_t k = 0; k < n; ++k) {
            if (block[k] == '\n')
                ++line;
            else if (!isSeparator(block[k]))
                last_with_text = line;
        }
        seen += static_cast<long long>(n);
        if (offset >= 0 && seen >= offset) break;
    }
    error_line_ = at_end_ ? last_with_text : line;
}

// ---------------------------------------------------------------------------
// Text form: chunks and words

void Cap3dParser::resetTextState() {
    state_ = 0;
    comment_state_ = 0;
    previous_ = 0;
    words_.clear();
    carried_.clear();
    carried_offsets_.clear();
    carried_lines_.clear();
    carried_bytes_ = 0;
    lines_before_chunk_ = 0;
    last_text_line_ = 1;
    closed_ = false;
    parsed_any_ = false;
}

bool Cap3dParser::readFailure() {
    no_position_ = true;
    if (sea::writer* w = channel(logger::error))
        (*w)("ERROR: Failed to read the cap3d file.").write('\n').flush();
    return false;
}

bool Cap3dParser::parseText(std::FILE* file) {
    resetTextState();
    if (!readTextRange(file, -1)) return false;
    if (std::ferror(file)) return readFailure();
    return finishText(parsed_any_);
}

bool Cap3dParser::readTextRange(std::FILE* file, long long end) {
    if (!buffer_) {
        // A file smaller than a chunk needs a buffer of its size only (one
        // byte more, so that it is read whole and never counts as a full
        // chunk).
        buffer_capacity_ = size_hint_ > 0 ? std::min(chunk_size_, size_hint_ + 1) : chunk_size_;
        buffer_.reset(new char[buffer_capacity_ + 1]);
    }
    char* buffer = buffer_.get();
    chunk_ = buffer;
    for (;;) {
        std::size_t want = buffer_capacity_;
        std::size_t n = 0;
        if (seekable_) {
            chunk_offset_ = std::ftell(file);
            if (end >= 0) {
                if (chunk_offset_ >= end) break;
                want = std::min<std::size_t>(want, static_cast<std::size_t>(end - chunk_offset_));
            }
            n = std::fread(buffer, 1, want, file);
        } else {
            // What the chunk before left unread comes first; the bytes read
            // to look for the signature may be more than a small chunk.
            const std::size_t have = std::min(tail_.size(), want);
            std::memcpy(buffer, tail_.data(), have);
            chunk_offset_ = stream_offset_ - static_cast<long long>(tail_.size());
            tail_.erase(0, have);
            const std::size_t got = have < want ? std::fread(buffer + have, 1, want - have, file) : 0;
            stream_offset_ += static_cast<long long>(got);
            n = have + got;
            // The split writes over the chunk; its bytes after the cut and
            // its lines are taken from this copy.
            pristine_.assign(buffer, buffer + n);
        }
        buffer[n] = 0;
        chunk_length_ = n;
        if (n == 0) break;
        bool full = n == buffer_capacity_;
        std::size_t cut = n;
        split_outcome outcome = removeCommentsAndDivideWords(buffer, n, full, cut);
        if (outcome == split_outcome::failed) return false;
        // Nothing but "<cap3d>" may open a layout; a file that begins with
        // anything else is refused in its first chunk rather than once a
        // closing tag turns up, which in a file that is no layout may be
        // never.
        if (!(state_ & inside_bit) && !closed_ && !words_.empty() && !equal(words_.front(), "<cap3d>")) {
            at_ = words_.front();
            return syntaxError(words_.front());
        }
        if (outcome == split_outcome::closed) {
            parsed_any_ = true;
            if (!parseBuffWords()) return false;
        } else {
            // The words must outlive the buffer, which the next read reuses.
            if (!seekable_) carryStreamLines(carried_.size(), carried_lines_);
            for (std::size_t k = carried_.size(); k < words_.size(); ++k) {
                carried_offsets_.push_back(offsetOf(words_[k]));
                carried_.emplace_back(words_[k]);
                carried_bytes_ += carried_.back().size();
                words_[k] = carried_.back().c_str();
            }
        }
        if (!carried_.empty() &&
            (carried_.size() > max_carried_words || carried_bytes_ > max_carried_bytes)) {
            // What no closing tag has ended yet is held in memory; a file
            // that never closes its element must not make it hold the file.
            at_ = carried_.front().c_str();
            return carried_.size() > max_carried_words
                       ? syntaxError(at_, sea::format_message("The text from here holds more than %zu words "
                                                              "without a closing tag.",
                                                              max_carried_words)
                                              .c_str())
                       : syntaxError(at_, sea::format_message("The text from here holds more than %zu "
                                                              "characters without a closing tag.",
                                                              max_carried_bytes)
                                              .c_str());
        }
        if (cut > 0 && cut < n) {
            // Read again from the cut: the words after the last closing tag,
            // or the word that the chunk's end split.
            if (!seekable_) {
                countStreamLines(cut);
                tail_.insert(0, pristine_.data() + cut, n - cut);
                continue;
            }
            std::clearerr(file);
            if (std::fseek(file, static_cast<long>(cut) - static_cast<long>(n), SEEK_CUR) != 0)
                return readFailure();
            continue;
        }
        if (!seekable_) countStreamLines(n);
        // A range ends on a separator, outside any word; only the file's end
        // can leave the last bytes of a short read without one.
        if (n < want) break;
    }
    return true;
}

Cap3dParser::split_outcome Cap3dParser::removeCommentsAndDivideWords(char* buffer, std::size_t length,
                                                                     bool chunk_full, std::size_t& cut) {
    const std::size_t carried = words_.size();
    word_ends_.clear();
    int c = comment_state_;
    char p = previous_;
    char word_previous = p;  // p as it was before the first character of the word in progress
    std::size_t m = 0;       // length of the word in progress
    std::size_t comment_start = 0;
    bool comment_opened_here = false;
    for (std::size_t i = 0; i < length; ++i) {
        const char ch = buffer[i];
        if (c == 0 && p != '/' && word_bytes[static_cast<unsigned char>(ch)]) {
            // A run of word bytes: the word grows by all of them.
            std::size_t end = i + 1;
            while (end < length && word_bytes[static_cast<unsigned char>(buffer[end])]) ++end;
            if (m == 0) word_previous = p;
            m += end - i;
            p = buffer[end - 1];
            i = end - 1;
            continue;
        }
        if (c == 2) {
            if (ch == '/' && p == '*') {
                // The closing slash belongs to the comment: it cannot open
                // another one, so "*/*" does not restart a comment.
                c = 0;
                comment_opened_here = false;
                p = 0;
            } else {
                buffer[i] = 0;
                p = ch;
            }
            continue;
        }
        if (c == 1) {
            if (ch == '\n') {
                c = 0;
                comment_opened_here = false;
            } else {
                buffer[i] = 0;
            }
            p = ch;
            continue;
        }
        if (p == '/' && (ch == '/' || ch == '*')) {
            // The opener's slash was counted into the word in progress; that
            // word is abandoned with the comment.
            c = ch == '/' ? 1 : 2;
            comment_start = i - 1;
            comment_opened_here = true;
            m = 0;
            buffer[i] = 0;
            p = ch;
            continue;
        }
        if (separators[static_cast<unsigned char>(ch)]) {
            buffer[i] = 0;
            if (m > 0) {
                words_.push_back(buffer + i - m);
                word_ends_.push_back(i + 1);
                m = 0;
            }
            p = 0;
            continue;
        }
        if (m == 0) word_previous = p;
        ++m;
        p = ch;
    }

    // Only the words of this chunk can hold a closing tag: carried words were
    // searched when they were read.
    for (std::size_t j = words_.size(); j > carried; --j) {
        if (!is_cut_tag(words_[j - 1])) continue;
        words_.resize(j);
        const std::size_t end = word_ends_[j - 1 - carried];
        // Everything after the tag is read again with the next chunk, a
        // comment opened there included.
        if (c != 0 && comment_opened_here && comment_start >= end) c = 0;
        comment_state_ = c;
        previous_ = 0;
        cut = end;
        return split_outcome::closed;
    }

    if (m > 0) {
        const std::size_t start = length - m;
        if (start > 0) {
            // Read the unfinished word again, whole, with the next chunk.
            comment_state_ = 0;
            previous_ = word_previous;
            cut = start;
            return split_outcome::open;
        }
        if (chunk_full) {
            const std::string head(buffer, std::min<std::size_t>(40, length));
            at_ = buffer;
            syntaxError(head.c_str(), "The word is longer than a whole chunk of the file.");
            return split_outcome::failed;
        }
        // The last bytes of the file with no separator after them form no word.
    }
    comment_state_ = c;
    previous_ = p;
    cut = length;
    return split_outcome::open;
}

bool Cap3dParser::finishText(bool parsed_any) {
    // A failure here is that the file ended: its place is the end.
    at_end_ = true;
    if (words_.empty()) {
        if (!parsed_any) return false;  // an empty file, or comments only
        if (state_ & inside_bit) {
            if (sea::writer* w = channel(logger::error))
                (*w)("ERROR: (Syntax) cap3d file ends without </cap3d>.").write('\n').flush();
            return false;
        }
        return true;
    }
    // Words that no closing tag followed. After "</cap3d>" they are ignored;
    // otherwise the file was cut short or never opened its layout.
    if (closed_ && !(state_ & inside_bit)) {
        words_.clear();
        return true;
    }
    if (!(state_ & inside_bit) && !equal(words_.front(), "<cap3d>")) {
        at_end_ = false;
        at_ = words_.front();
        return syntaxError(words_.front());
    }
    if (sea::writer* w = channel(logger::error))
        (*w)("ERROR: (Syntax) cap3d file ends without </cap3d>.").write('\n').flush();
    return false;
}

// ---------------------------------------------------------------------------
// Text form: elements

bool Cap3dParser::parseBuffWords() {
    const unsigned count = static_cast<unsigned>(words_.size());
    for (unsigned i = 0; i < count; ++i) {
        const unsigned start = i;
        out_of_words_ = false;
        if (parseWord(i)) continue;
        if (!out_of_words_) return false;
        keepWordsFrom(start);
        return true;
    }
    words_.clear();
    carried_.clear();
    carried_offsets_.clear();
    carried_lines_.clear();
    carried_bytes_ = 0;
    return true;
}

void Cap3dParser::keepWordsFrom(unsigned start) {
    // The list begins with the carried words, whose offsets are known.
    std::deque<long long> offsets;
    for (std::size_t k = start; k < words_.size(); ++k)
        offsets.push_back(k < carried_offsets_.size() ? carried_offsets_[k] : offsetOf(words_[k]));
    carried_offsets_.swap(offsets);
    if (!seekable_) {
        std::deque<long> lines;
        carryStreamLines(start, lines);
        carried_lines_.swap(lines);
    }
    std::deque<std::string> kept(words_.begin() + start, words_.end());
    carried_.swap(kept);
    words_.clear();
    carried_bytes_ = 0;
    for (const std::string& word : carried_) {
        words_.push_back(word.c_str());
        carried_bytes_ += word.size();
    }
}

// Handles the word at i and moves i to the last word it used.
bool Cap3dParser::parseWord(unsigned& i) {
    const char* w = words_[i];
    at_ = w;
    // Nothing but comments may follow the root's closing tag. Words after it
    // are read only when a closing tag follows them, in whichever chunk, and
    // then they are the fault.
    if (closed_) return syntaxError("</cap3d>");
    if (equal(w, "<cap3d>")) {
        state_ |= inside_bit;
        return true;
    }
    if (equal(w, "</cap3d>")) {
        if (const char* open = openContainer()) return unclosedError(w, open);
        state_ = 0;
        closed_ = true;
        return true;
    }
    if (!(state_ & inside_bit)) return syntaxError(w);

    // A medium or conductor holds blocks, polygons and its own keywords
    // only; another element opening inside it means it was never closed,
    // and reading on would drop its blocks or give them to the wrong element.
    if (const char* open = openContainer()) {
        static const char* const outer_tags[] = {"<window>", "<plate_medium>", "<layer>",    "<parameter>",
                                                 "<task>",   "<medium>",       "<conductor>"};
        for (const char* tag : outer_tags)
            if (equal(w, tag)) return unclosedError(w, open);
        if ((equal(w, "</medium>") && !(state_ & medium_bit)) ||
            (equal(w, "</conductor>") && !(state_ & conductor_bit)))
            return unclosedError(w, open);
    }

    bool (Cap3dParser::*element)(unsigned&) = nullptr;
    if (equal(w, "<window>"))
        element = &Cap3dParser::parseWindow;
    else if (equal(w, "<plate_medium>"))
        element = &Cap3dParser::parsePlateMedium;
    else if (equal(w, "<layer>"))
        element = &Cap3dParser::parseLayer;
    else if (equal(w, "<parameter>"))
        element = &Cap3dParser::parseParam;
    else if (equal(w, "<task>"))
        element = &Cap3dParser::parseTask;
    else if (equal(w, "<block>"))
        element = &Cap3dParser::parseBlock;
    else if (equal(w, "<poly>"))
        element = &Cap3dParser::parsePoly;
    if (element) {
        // Settings elements change what later elements inherit; a segment
        // read ahead leaves them to the one-pass read.
        if (ahead_ && element != &Cap3dParser::parseTask && element != &Cap3dParser::parseBlock &&
            element != &Cap3dParser::parsePoly)
            return false;
        unsigned index = i + 1;
        if (!(this->*element)(index)) return false;
        i = index;  // the element's closing tag
        return true;
    }

    if (equal(w, "<medium>")) {
        openElement(medium_bit);
    } else if (equal(w, "<conductor>")) {
        openElement(conductor_bit);
        conductor_floating_ = false;
        conductor_opened_ = true;
    } else if (equal(w, "name")) {
        const char* value = nullptr;
        if (!(state_ & (medium_bit | conductor_bit))) return syntaxError("name");
        if (!nextWord(i, value)) return false;
        if (state_ & medium_bit) {
            medium_name_ = value;
            medium_name_set_ = true;
        } else {
            conductor_name_ = value;
            conductor_name_set_ = true;
        }
    } else if (equal(w, "diel")) {
        if (!(state_ & medium_bit)) return syntaxError("diel");
        double value = 0.0;
        if (!nextNumber(i, value)) return false;
        medium_permittivity_ = value;
        medium_permittivity_set_ = true;
    } else if (equal(w, "floating")) {
        if (!(state_ & conductor_bit)) return syntaxError("floating");
        if (enable_floating_) conductor_floating_ = true;
    } else if (equal(w, "rho")) {
        if (!(state_ & conductor_bit)) return syntaxError("rho");
        if (!skipWords(i, 1)) return false;
    } else if (equal(w, "</medium>")) {
        return closeMedium();
    } else if (equal(w, "</conductor>")) {
        return closeConductor();
    } else {
        return syntaxError(w);
    }
    return true;
}

bool Cap3dParser::parseWindow(unsigned& index) {
    raw_.window.boundary = 2;
    point3 v1{0.0, 0.0, 0.0};
    point3 v2{0.0, 0.0, 0.0};
    for (; index < words_.size(); ++index) {
        const char* w = words_[index];
        if (equal(w, "</window>")) {
            raw_.window.window.min = v1;
            raw_.window.window.max = v2;
            return true;
        }
        if (equal(w, "name")) {
            const char* value = nullptr;
            if (!nextWord(index, value)) return false;
            raw_.window.name = value;
        } else if (equal(w, "v1") || equal(w, "v2")) {
            point3& corner = w[1] == '1' ? v1 : v2;
            for (int k = 0; k < 3; ++k) {
                double value = 0.0;
                if (!nextNumber(index, value)) return false;
                corner[k] = value;
            }
        } else if (equal(w, "dirichlet")) {
            raw_.window.boundary = 1;
        } else if (equal(w, "neumann")) {
            raw_.window.boundary = 2;
        } else {
            return unknownWord(w, "window");
        }
    }
    return endOfWords();
}

bool Cap3dParser::parsePlateMedium(unsigned& index) {
    std::string name;
    double diel = 0.0;
    double z_top = 0.0;
    for (; index < words_.size(); ++index) {
        const char* w = words_[index];
        if (equal(w, "</plate_medium>")) {
            raw_.plate_media.push_back(circuit_layout::plate_medium{name, z_top, diel});
            raw_.medium_store.emplace_back(name, diel);
            return true;
        }
        if (equal(w, "name")) {
            const char* value = nullptr;
            if (!nextWord(index, value)) return false;
            name = value;
        } else if (equal(w, "diel")) {
            if (!nextNumber(index, diel)) return false;
        } else if (equal(w, "z_top")) {
            if (!nextNumber(index, z_top)) return false;
        } else {
            return unknownWord(w, "plate_medium");
        }
    }
    return endOfWords();
}

bool Cap3dParser::parseLayer(unsigned& index) {
    std::string name;
    std::string type;
    double wmin = -1.0;
    long id = -1;
    for (; index < words_.size(); ++index) {
        const char* w = words_[index];
        if (equal(w, "</layer>")) {
            if (name.empty() || type.empty()) return syntaxError("</layer>");
            raw_.layer_types.emplace(name, type);
            if (wmin != -1.0) raw_.wmin.push_back(wmin);
            if (id != -1) raw_.layer_names.emplace(static_cast<std::int16_t>(id), name);
            return true;
        }
        if (equal(w, "name") || equal(w, "type")) {
            const char* value = nullptr;
            if (!nextWord(index, value)) return false;
            (w[0] == 'n' ? name : type) = value;
        } else if (equal(w, "wmin")) {
            if (!nextNumber(index, wmin)) return false;
        } else if (equal(w, "id")) {
            // Layer ids index the layer-name list: -1 (none) up to the
            // largest 16-bit id.
            if (!nextInteger(index, -1, INT16_MAX, id)) return false;
        } else if (equal(w, "flat") || equal(w, "thickness")) {
            if (!skipWords(index, 1)) return false;
        } else {
            return unknownWord(w, "layer");
        }
    }
    return endOfWords();
}

bool Cap3dParser::parseParam(unsigned& index) {
    struct number_key {
        const char* key;
        double circuit_layout::raw::*field;
        // Stop criteria: a value of 0 or below could never be met and would
        // leave the run on another criterion without a word.
        bool positive;
    };
    static const number_key number_keys[] = {
        {"c-ratio", &circuit_layout::raw::c_ratio, true},
        {"b-ratio", &circuit_layout::raw::b_ratio, true},
        {"b-net-ratio", &circuit_layout::raw::b_net_ratio, true},
        {"self-precision", &circuit_layout::raw::self_precision, true},
        {"coupling-precision", &circuit_layout::raw::coupling_precision, true},
        {"blk-self-precision", &circuit_layout::raw::blk_self_precision, true},
        {"blk-coupling-precision", &circuit_layout::raw::blk_coupling_precision, true},
        {"outmincap", &circuit_layout::raw::outmincap, false},
    };
    struct integer_key {
        const char* key;
        std::int32_t circuit_layout::raw::*field;
    };
    static const integer_key integer_keys[] = {
        {"thread-num", &circuit_layout::raw::thread_num},
        {"seed", &circuit_layout::raw::seed},
        {"walk-type", &circuit_layout::raw::walk_type},
    };

    for (; index < words_.size(); ++index) {
        const char* w = words_[index];
        if (equal(w, "</parameter>")) return true;
        bool known = false;
        for (const number_key& k : number_keys) {
            if (!equal(w, k.key)) continue;
            double value = 0.0;
            if (!nextNumber(index, value)) return false;
            if (k.positive && !(value > 0.0))
                return syntaxError(words_[index], "The value must be positive.");
            raw_.*k.field = value;
            known = true;
            break;
        }
        if (known) continue;
        for (const integer_key& k : integer_keys) {
            if (!equal(w, k.key)) continue;
            long value = 0;
            if (!nextInteger(index, INT32_MIN, INT32_MAX, value)) return false;
            raw_.*k.field = static_cast<std::int32_t>(value);
            known = true;
            break;
        }
        if (known) continue;
        if (equal(w, "log-file") || equal(w, "out-file")) {
            const char* value = nullptr;
            if (!nextWord(index, value)) return false;
            (w[0] == 'l' ? raw_.log_file : raw_.out_file) = value;
        } else if (equal(w, "spice")) {
            const char* value = nullptr;
            if (!nextWord(index, value)) return false;
            if (equal(value, "on"))
                raw_.spice = 1;
            else if (equal(value, "off"))
                raw_.spice = 0;
            else
                return syntaxError(value);
        } else {
            return unknownWord(w, "parameter");
        }
    }
    return endOfWords();
}

bool Cap3dParser::parseTask(unsigned& index) {
    for (; index < words_.size(); ++index) {
        const char* w = words_[index];
        if (equal(w, "</task>")) return true;
        if (!equal(w, "<capacitance>")) return unknownWord(w, "task");
        const char* net = nullptr;
        const char* closing = nullptr;
        if (!nextWord(index, net) || !nextWord(index, closing)) return false;
        // One net name per entry: a second word in its place is the fault,
        // a tag there an entry never closed.
        if (!equal(closing, "</capacitance>")) {
            if (isTag(closing)) return unclosedError(closing, "capacitance");
            return syntaxError(closing, "<capacitance> holds one net name.");
        }
        if (ahead_)
            ahead_tasks_.emplace_back(net);
        else
            raw_.tasks.emplace(net);
    }
    return endOfWords();
}

// ---------------------------------------------------------------------------
// Media and conductors

void Cap3dParser::openElement(std::uint32_t bit) {
    state_ |= bit;
    clearPending();
}

void Cap3dParser::pend(shape_t shape, const std::string& name, std::int16_t layer, double value,
                       bool polygon_piece, bool continues) {
    pending_shapes_.push_back(std::move(shape));
    pending_names_.push_back(name);
    pending_layers_.push_back(layer);
    pending_values_.push_back(value);
    pending_pieces_.push_back(polygon_piece);
    pending_continues_.push_back(continues);
}

void Cap3dParser::clearPending() {
    pending_shapes_.clear();
    pending_names_.clear();
    pending_layers_.clear();
    pending_values_.clear();
    pending_pieces_.clear();
    pending_continues_.clear();
}

bool Cap3dParser::closeMedium() {
    // A medium closed without its own name or permittivity takes those of
    // the medium before it, which may lie before the segment.
    if (ahead_ && (!(state_ & medium_bit) || !medium_name_set_ || !medium_permittivity_set_)) return false;
    const std::size_t first = raw_.medium_block_store.size();
    for (std::size_t j = 0; j < pending_shapes_.size(); ++j)
        raw_.medium_block_store.emplace_back(std::move(pending_shapes_[j]), pending_values_[j]);
    medium_net& net = raw_.medium_store.emplace_back(medium_name_, medium_permittivity_);
    for (std::size_t k = first; k < raw_.medium_block_store.size(); ++k) {
        medium_block& b = raw_.medium_block_store[k];
        net.blocks.push_back(&b);
        b.medium = &net;
    }
    // A second closing tag must not hand the shapes over again.
    pending_shapes_.clear();
    clearPending();
    state_ &= ~(medium_bit | conductor_bit);
    return true;
}

bool Cap3dParser::closeConductor() {
    if (ahead_ && (!(state_ & conductor_bit) || !conductor_name_set_)) return false;
    const std::size_t first = raw_.block_store.size();
    for (std::size_t j = 0; j < pending_shapes_.size(); ++j) {
        const std::string& full = pending_names_[j];
        const std::size_t at = full.find('@');
        std::string base = at == std::string::npos ? full : full.substr(0, at);
        std::int16_t layer = pending_layers_[j];
        if (layer == -1 && ahead_) {
            // The layer-name list is the whole file's: the join looks the
            // name up in order.
            ahead_layers_.push_back(
                {raw_.block_store.size(), at == std::string::npos ? std::string() : full.substr(at + 1)});
        } else if (layer == -1) {
            // A block without a layer id takes it from the layer name after
            // '@'.
            layer = layerIdOf(at == std::string::npos ? std::string() : full.substr(at + 1));
        }
        wire_block& b = raw_.block_store.emplace_back(std::move(base), std::move(pending_shapes_[j]), layer,
                                                      pending_pieces_[j]);
        b.continues_written_block = pending_continues_[j];
    }
    wire_net& net = raw_.net_store.emplace_back(conductor_name_, conductor_floating_);
    for (std::size_t k = first; k < raw_.block_store.size(); ++k) {
        wire_block& b = raw_.block_store[k];
        net.blocks.push_back(&b);
        b.net = &net;
        b.floating = net.floating;
    }
    pending_shapes_.clear();
    clearPending();
    state_ &= ~(medium_bit | conductor_bit);
    return true;
}

std::int16_t Cap3dParser::layerIdOf(const std::string& layer_name) {
    // A block that names no layer has none (-1), as a binary block of layer
    // -1 has; an empty name in the list would stop the list from being
    // filled from the file's <layer> ids.
    if (layer_name.empty()) return -1;
    // Searched from the last entry; a new name is appended and gets its own
    // place, so that every block of one layer name carries one id.
    for (std::size_t k = raw_.wire_block_layer_names.size(); k > 0; --k)
        if (raw_.wire_block_layer_names[k - 1] == layer_name) return static_cast<std::int16_t>(k - 1);
    raw_.wire_block_layer_names.push_back(layer_name);
    return static_cast<std::int16_t>(raw_.wire_block_layer_names.size() - 1);
}

bool Cap3dParser::checkLayerIds() {
    // Blocks keep no place in the file: a wrong id is reported without a line.
    no_position_ = true;
    // The layout pipeline keeps a list the reader filled; otherwise it fills
    // the list from the <layer> ids, up to the largest one. A file that names
    // no layer at all numbers its layers without names: every id stands.
    std::size_t known = raw_.wire_block_layer_names.size();
    if (known == 0 && !raw_.layer_names.empty())
        known = static_cast<std::size_t>(raw_.layer_names.rbegin()->first) + 1;
    if (known == 0) return true;
    for (const wire_block& b : raw_.block_store) {
        // -1: the block has no layer.
        if (b.layer == -1 || (b.layer >= 0 && static_cast<std::size_t>(b.layer) < known)) continue;
        if (sea::writer* w = channel(logger::error))
            (*w)("ERROR: (Syntax) layer %d of block \"%s\" in conductor \"%s\" is not a defined layer id.",
                 static_cast<int>(b.layer), b.name.c_str(), b.net ? b.net->name.c_str() : "")
                .write('\n')
                .flush();
        return false;
    }
    return true;
}

}  // namespace tolvar
