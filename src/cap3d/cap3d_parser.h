#pragma once
// The hand-written CAP3D reader. It fills the raw store of a layout from a
// CAP3D file: the tagged text form is read in chunks of at most 0xFFFFF
// bytes, split into words in place and interpreted element by element; the
// binary form (cap3d_binary.cpp) is read record by record and may be
// translated into the text form on the way. `parse` is the one entry point;
// the reader is built, used once and dropped by the layout load step.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "geometry/shapes.h"
#include "layout/circuit_layout.h"

namespace tolvar {

namespace sea {
class writer;
}

class Cap3dParser {
public:
    // Signature of the binary form, its first 12 bytes.
    static const std::string BIN_FLAG;
    // The word separators of the text form: space, tab, '(', ',', ')', CR, LF.
    static const std::string SEPARATOR;
    // Largest chunk of text read at once.
    static constexpr std::size_t CHUNK_SIZE = 0xFFFFF;

    Cap3dParser(struct circuit_layout::raw& raw, int ncuts, bool enable_floating,
                bool manhattan_approximation);
    ~Cap3dParser();
    Cap3dParser(const Cap3dParser&) = delete;
    Cap3dParser& operator=(const Cap3dParser&) = delete;

    // Reads the file at `path` into the raw store; `ascii_path`, when not
    // empty, receives the text translation of a binary file. True when the
    // layout was read completely. A syntax error is written on the error
    // channel and gives false; a geometry error in a polygon throws
    // sea::input_error (a sea::fatal_error) with the file and line where the
    // read stopped. Records appended before a failure stay in the store.
    bool parse(std::string path, std::string ascii_path);
    // The same for a file already open, read from its start; `path` names
    // it in messages. A stream that cannot seek (a pipe, a FIFO, a device)
    // is read in one pass.
    bool parse(std::FILE* file, std::string path, std::string ascii_path);

    // Where a failed `parse` stopped: the file and, in the text form, the
    // 1-based line of the word being read (of the file's end when the file
    // ended too soon). Line 0 when the failure has no place in the text: a
    // binary file, a file that cannot be opened, a layer id found wrong
    // after the whole file was read.
    const std::string& error_file() const { return error_file_; }
    long error_line() const { return error_line_; }

    // Reads the text in chunks of `bytes` (2 up to CHUNK_SIZE) instead of
    // CHUNK_SIZE. The layout read does not depend on it; small chunks let
    // tests and the fuzzer put chunk boundaries anywhere in a small file.
    void set_chunk_size(std::size_t bytes);

    // Reads a large text file on `threads` threads (1, the default, reads it
    // in one pass). The file is cut into segments of about `segment_size`
    // bytes just after the closing tag of a medium or conductor; each segment
    // is read ahead on its own, and the segments are joined in file order.
    // A segment is joined only when the reading before it ends exactly where
    // the segment's own reading began (outside every element and comment);
    // any other segment, and every segment whose reading met something that
    // depends on what came before it or that writes a message, is read again
    // in order. The layout, the messages and the place of an error are those
    // of the one-pass read, whatever the thread count.
    void set_threads(int threads);
    // Segments of `bytes` (at least 2) instead of SEGMENT_SIZE; small
    // segments let tests put segment boundaries anywhere in a small file.
    void set_segment_size(std::size_t bytes);
    static constexpr std::size_t SEGMENT_SIZE = 0x100000;

    // The most the reader holds of text that no closing tag has ended: the
    // words of one element (a polygon's vertex list, a task's net names) or
    // whatever a file that is no layout runs on with. 4M words is a polygon
    // of two million vertices, or a task of a million nets; 64 MiB of words
    // is some 24 characters a word. A reader at either bound holds about
    // 300 MB.
    static constexpr std::size_t max_carried_words = std::size_t{1} << 22;
    static constexpr std::size_t max_carried_bytes = std::size_t{1} << 26;
    // Segments of the last read taken from their reads ahead.
    std::size_t segments_joined() const { return segments_joined_; }

    bool binary() const { return binary_; }
    bool result() const { return result_; }

    static bool isSeparator(char c);
    // A word written like a tag: '<', at least one character, '>'.
    static bool isTag(const char* word);

private:
    // Outcome of splitting one chunk into words.
    enum class split_outcome { closed, open, failed };

    // Bits of state_. Closing an element clears every bit below inside_bit.
    static constexpr std::uint32_t inside_bit = 0x1000000;
    static constexpr std::uint32_t medium_bit = 0x20000;
    static constexpr std::uint32_t conductor_bit = 0x40000;

    bool parseText(std::FILE* file);
    // The word and element state of a text read that starts afresh.
    void resetTextState();
    // Reports a failed read or seek of the file; always false.
    bool readFailure();
    // Reads the text from the file's read position up to offset `end` (to
    // the end of the file when `end` is negative), carrying on from the state
    // the reads before it left. False after a failure.
    bool readTextRange(std::FILE* file, long long end);
    // The text read of set_threads (cap3d_segments.cpp).
    bool parseTextInSegments(std::FILE* file, const std::string& path, long long size);
    struct segment;
    // Moves the records of a segment read ahead into the raw store, as the
    // one-pass read would have appended them, and takes over its state.
    void joinSegment(Cap3dParser& ahead);
    // Reads segment `s` ahead into a store of its own; keeps the reader in
    // `s` only when the segment can be joined.
    void readAhead(segment& s, const std::string& path, bool last) const;
    // The id of a block's layer name in the layer-name list, appended (with
    // id 0) when the list lacks it.
    std::int16_t layerIdOf(const std::string& layer_name);
    bool parseBinary(std::FILE* file, const std::string& ascii_path);

    // Binary form. A record is its kind byte and payload; `length` is the
    // record's whole length L, its two length bytes included. Each handler
    // reads the payload of one kind (1 to 11 in order) from `cursor`; the
    // dispatcher has checked that the payload holds the kind's fixed fields.
    bool parseBinRecord(const char* record, short length);
    bool parseBinPlateMedium(const char*& cursor, short payload_length);
    bool parseBinLayer(const char*& cursor, short payload_length);
    bool parseBinWindow(const char*& cursor, short payload_length);
    bool parseBinParam(const char*& cursor, short payload_length);
    bool parseBinTask(const char*& cursor, short payload_length);
    bool parseBinMediumBegin(const char*& cursor, short payload_length);
    bool parseBinMediumEnd(const char*& cursor, short payload_length);
    bool parseBinConductorBegin(const char*& cursor, short payload_length);
    bool parseBinConductorEnd(const char*& cursor, short payload_length);
    bool parseBinBlock(const char*& cursor, short payload_length);
    bool parseBinPoly(const char*& cursor, short payload_length);
    // The string field that fills the rest of a record: empty when `length`
    // is below 1, else the bytes up to the first zero byte among the next
    // `length`. False (after an error) when the field is longer than a
    // string may be.
    bool readString(const char*& cursor, short length, std::string& text);
    // Checks a begin record against the element open, then opens `kind`
    // ("medium" or "conductor"); an end record must close the element of its
    // own kind and name (and, for a medium, permittivity). False after an
    // error.
    bool beginBinElement(const char* kind, const std::string& name, double permittivity);
    bool endBinElement(std::uint32_t bit, const std::string& name, double permittivity);
    // Puts one binary block shape where the state sends it: into the open
    // medium or conductor at once, else into the pending lists.
    // A convex piece of a polygon is marked, so that its Gaussian surface is
    // built for the piece alone and never merged with its siblings'; a piece
    // after the first also `continues` the block before it.
    void placeBinShape(shape_t shape, const std::string& name, std::int16_t layer, bool polygon_piece = false,
                       bool continues = false);
    // "ERROR: Syntax error in cap3d file." with what is wrong with the record
    // that starts at record_offset_; always false.
    bool recordError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Refuses a number that is not finite and a layer id outside -1 up to
    // the largest 16-bit id, as the text form does.
    bool checkFinite(double value);
    bool layerInRange(std::int16_t layer);

    // Removes comments from the chunk, appends its words to the word list and
    // sets `cut` to the offset at which the next read starts (length when the
    // whole chunk is used). `closed` when the list now ends with a closing tag.
    split_outcome removeCommentsAndDivideWords(char* buffer, std::size_t length, bool chunk_full,
                                               std::size_t& cut);
    bool parseBuffWords();
    bool parseWord(unsigned& index);
    // Keeps the words from `start` on for the next chunk, copied out of the
    // chunk buffer.
    void keepWordsFrom(unsigned start);
    // At the end of the file: judges the words that no closing tag followed.
    bool finishText(bool parsed_any);

    bool parseWindow(unsigned& index);
    bool parsePlateMedium(unsigned& index);
    bool parseLayer(unsigned& index);
    bool parseParam(unsigned& index);
    bool parseTask(unsigned& index);
    bool parseBlock(unsigned& index);
    bool parsePoly(unsigned& index);

    // The words <block> and <poly> share.
    struct shape_words {
        std::string name;
        double x0 = 0.0, y0 = 0.0, z0 = 0.0;  // "basepoint"
        double side_tan = 0.0;
        long layer = -1;
    };
    // Reads a shape element's words up to `closing`: the shared ones into
    // `common`, any other through `own_word(word)`, which reads that word's
    // values and gives false on an error (an unknown word included). True
    // once `closing` is reached; running out of words ends as endOfWords().
    template <class OwnWord>
    bool parseShapeWords(unsigned& index, const char* closing, shape_words& common, OwnWord&& own_word);

    void openElement(std::uint32_t bit);
    // False only for a reader of a segment read ahead that cannot close the
    // element without what came before the segment.
    bool closeMedium();
    bool closeConductor();
    // Refuses conductor blocks whose layer id names no layer once the layout
    // pipeline has settled the layer-name list.
    bool checkLayerIds();

    // Value readers: each moves `index` to the value word it reads. Running
    // out of words, a word that is no number, a number that is not finite or
    // does not fit its field all end in a syntax error.
    bool nextWord(unsigned& index, const char*& word);
    bool nextNumber(unsigned& index, double& value);
    bool toNumber(const char* word, double& value);
    bool nextInteger(unsigned& index, long lowest, long highest, long& value);
    bool skipWords(unsigned& index, unsigned count);

    // The logger's channel of `level`; null while reading a segment ahead,
    // which never writes.
    sea::writer* channel(int level) const;

    // "ERROR: (Syntax) "word"." on the error channel; always false.
    bool syntaxError(const char* word);
    bool syntaxError(const char* word, const char* detail);
    // "ERROR: (Syntax) "word". The <element> before it has no </element>.";
    // always false.
    bool unclosedError(const char* word, const char* element);
    // A word that is no keyword of `element`: a tag there means the element
    // was never closed; any other word is a plain syntax error. Always false.
    bool unknownWord(const char* word, const char* element);
    // "medium" or "conductor" while one is open, else null.
    const char* openContainer() const;
    // Marks that the word list ended inside an element; always false.
    bool endOfWords();

    // Adds a shape to the pending lists, which hold it until the closing tag
    // of the medium or conductor moves it into the raw store.
    // `polygon_piece` marks a convex piece of a split conductor polygon: its
    // block gets a Gaussian box of its own, whatever its name. `continues`
    // marks a later piece of one written block (a polygon's convex pieces, a
    // sloped box's slices), which counts with the pieces before it as the
    // block the file wrote.
    void pend(shape_t shape, const std::string& name, std::int16_t layer, double value,
              bool polygon_piece = false, bool continues = false);
    void clearPending();

    std::uint32_t state_ = 0;
    struct circuit_layout::raw& raw_;
    std::vector<shape_t> pending_shapes_;
    std::vector<std::string> pending_names_;
    std::vector<std::int16_t> pending_layers_;
    std::unique_ptr<sea::writer> translation_;
    unsigned char byte_order_ = 0;
    std::vector<const char*> words_;
    int comment_state_ = 0;  // 0 outside comments, 1 in a "//" comment, 2 in a "/*" comment
    char previous_ = 0;      // the character before the next chunk, for comment openers and closers
    int ncuts_;
    std::vector<double> pending_values_;
    std::vector<bool> pending_pieces_;
    std::vector<bool> pending_continues_;
    std::string medium_name_;
    std::string conductor_name_;
    double medium_permittivity_ = 1.0;  // vacuum for a first medium without "diel"
    bool conductor_floating_ = false;
    bool enable_floating_;
    bool manhattan_approximation_;
    bool binary_ = false;
    bool translating_ = false;
    bool result_ = false;
    bool closed_ = false;        // "</cap3d>" has been read
    bool out_of_words_ = false;  // an element ran past the last word of the list

    std::size_t chunk_size_ = CHUNK_SIZE;
    std::unique_ptr<char[]> buffer_;   // the chunk buffer, buffer_capacity_ + 1 bytes
    std::size_t buffer_capacity_ = 0;  // a chunk, or less for a file known to be smaller
    std::size_t size_hint_ = 0;        // the size of a regular file; 0 when not known
    bool parsed_any_ = false;          // a chunk with a closing tag has been read

    int threads_ = 1;
    std::size_t segments_joined_ = 0;
    std::size_t segment_size_ = SEGMENT_SIZE;
    // A reader of a segment read ahead: it starts inside <cap3d> outside any
    // element, writes no message and gives up (false) where the one-pass
    // read could differ: at a message, at an element that changes the
    // layout's settings, at a conductor polygon (its decomposition may warn),
    // at a name, permittivity or state it would inherit from before the
    // segment. Task names and layer names of blocks wait for the join.
    bool ahead_ = false;
    bool medium_name_set_ = false;
    bool medium_permittivity_set_ = false;
    bool conductor_name_set_ = false;
    bool conductor_opened_ = false;
    std::vector<std::string> ahead_tasks_;
    struct pending_layer {
        std::size_t block;  // position in the block store of the segment
        std::string name;
    };
    std::vector<pending_layer> ahead_layers_;
    long long record_offset_ = 0;  // file offset of the binary record being read
    // The medium or conductor open in the binary form: its name, the offset
    // of its begin record and, for a medium, its permittivity.
    std::string open_name_;
    long long open_offset_ = 0;
    double open_permittivity_ = 0.0;

    // Words of chunks that held no closing tag, kept until one arrives, and
    // their characters.
    std::deque<std::string> carried_;
    std::size_t carried_bytes_ = 0;
    // End offsets (just after the separator) of the words of the current chunk.
    std::vector<std::size_t> word_ends_;

    // Where the text read is, for the place of an error. `at_` is the word
    // read last; it lies in the current chunk or is one of the carried words,
    // whose file offsets `carried_offsets_` holds. The line itself is counted
    // only once a read has failed.
    const char* at_ = nullptr;
    bool at_end_ = false;       // the failure is that the file ended
    bool no_position_ = false;  // the failure has no place in the text
    const char* chunk_ = nullptr;
    std::size_t chunk_length_ = 0;
    long long chunk_offset_ = 0;
    std::deque<long long> carried_offsets_;

    // Reading a stream that cannot seek: the bytes a chunk left for the next
    // (`tail_`), the offset of the next byte to read, a copy of the chunk as
    // read, the line feeds before the chunk, the last line that holds a word
    // character, and the lines of the carried words.
    bool seekable_ = true;
    std::string tail_;
    long long stream_offset_ = 0;
    std::vector<char> pristine_;
    long lines_before_chunk_ = 0;
    long last_text_line_ = 1;
    std::deque<long> carried_lines_;
    // The line of a word of the chunk or a carried word; 0 for another.
    long streamLine(const char* word) const;
    // Counts the lines of the first `length` bytes of the chunk, which the
    // next chunk will not hold.
    void countStreamLines(std::size_t length);
    // Appends the lines of words_[from...] to `lines`.
    void carryStreamLines(std::size_t from, std::deque<long>& lines) const;
    std::string error_file_;
    long error_line_ = 0;
    // File offset of the word at `word`, -1 when it is not a word of the text.
    long long offsetOf(const char* word) const;
    // Settles error_file_ and error_line_ after a failed text read.
    void locateError(const std::string& path);
};

}  // namespace tolvar
