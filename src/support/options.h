#pragma once

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/errors.h"

namespace tolvar::sea::config_impl {

// The help text, one line per entry without line ends.
extern const char* const verbose_usage[21];
// Writes the help lines, each followed by a line end, to the standard output.
void print_usage();

// The option words the command line lets through.
extern const char* const _static_parameter_[9];
extern const char* const __static__parameter__[4];

// An option bound to one field. The scanner stores the value text; the conversion into
// the field happens afterwards, argument by argument, in registration order.
class base_argument {
public:
    base_argument(std::string name, bool append_values)
        : option_word(std::move(name)), append(append_values) {}
    virtual bool process_impl() = 0;
    virtual ~base_argument() = default;

    // Replaces the value text, or with `append` adds the text and one blank.
    void store(std::string const& text) {
        if (append) {
            value_text += text;
            value_text += ' ';
        } else {
            value_text = text;
        }
        given = true;
    }

    std::string option_word;
    std::string value_text;
    bool given = false;
    bool processed = false;
    bool const append;
};

template <class T>
class regular_argument;

// Copies the value text.
template <>
class regular_argument<std::string> : public base_argument {
public:
    regular_argument(std::string const& name, std::string& field, bool append_values = false)
        : base_argument(name, append_values), target(&field) {}
    bool process_impl() override {
        *target = value_text;
        return true;
    }
    std::string* target;
};

// Base-10 and decimal conversions that never fail: leading blanks are skipped, the longest
// valid prefix counts and text without one gives 0.
struct value_convertor {
    bool operator()(std::string const& text, int& field) const;
    bool operator()(std::string const& text, long long& field) const;
    bool operator()(std::string const& text, double& field) const;
};

// Opens the named file through the file pool; the field is null when that
// fails, and `reason` then holds the system's reason (errno, 0 when none).
struct file_opener {
    std::string mode;
    mutable int reason = 0;
    bool operator()(std::string const& text, FILE*& field) const;
};

template <class T, class F>
class functor_argument : public base_argument {
public:
    functor_argument(std::string const& name, T& field, F&& f, bool append_values = false)
        : base_argument(name, append_values), target(&field), functor(std::move(f)) {}
    bool process_impl() override { return functor(value_text, *target); }
    T* target;
    F functor;
};

// Raised for a word that is no option, or an option nobody registered.
configure_error unknown(const char* word);

// Reports a mapped value outside the word table with the table's words as candidates;
// returns only when a handler registered for configure_error took the error.
void unexpected_value(std::string const& value, std::string const& option,
                      std::vector<std::string> const& candidates);

// Converts a value through a table of words, matched exactly.
template <class T>
class mapped_argument : public base_argument {
public:
    mapped_argument(std::string const& name, T& field) : base_argument(name, false), target(&field) {}

    // A repeated word keeps its first value.
    void add(std::string const& word, T value) { words.emplace(word, value); }

    bool process_impl() override {
        auto it = words.find(value_text);
        if (it == words.end()) {
            std::vector<std::string> candidates;
            for (auto const& entry : words) candidates.push_back(entry.first);
            unexpected_value(value_text, option_word, candidates);
            return false;
        }
        *target = it->second;
        return true;
    }

    T* target;
    std::unordered_map<std::string, T> words;
};

namespace pub {

inline void add_words(auto&) {}
template <class Arg, class V, class... Rest>
void add_words(Arg& arg, const char* word, V value, Rest... rest) {
    arg.add(word, value);
    add_words(arg, rest...);
}

// make_mapped_arg<T>(name, field, word1, value1, word2, value2, ...)
template <class T, class... Pairs>
std::unique_ptr<mapped_argument<T>> make_mapped_arg(std::string const& name, T& field, Pairs... pairs) {
    static_assert(sizeof...(Pairs) % 2 == 0, "words and values come in pairs");
    auto arg = std::make_unique<mapped_argument<T>>(name, field);
    add_words(*arg, pairs...);
    return arg;
}

// "enable", "true", "on", "1" give true; "disable", "false", "off", "0" give false.
std::unique_ptr<mapped_argument<bool>> make_bool_arg(std::string const& name, bool& field);

// Finds arguments by their option word and scans the command line into them.
class configure_manager {
public:
    // The first registration of a word wins.
    explicit configure_manager(std::vector<base_argument*> const& list);

    // Stores value texts; converts nothing. Errors either are thrown as fatal_error (words
    // outside the filter, bad values) or end the process through the error manager
    // (words that are no option, allowed words nobody registered).
    void parse_command_line(int argc, char** argv);

    // Gives an argument that was not converted a value text and converts it.
    bool set_default_value(base_argument& argument, std::string text);

    // Converts every given argument in registration order.
    void process_all();

    base_argument* find(std::string const& word) const;

    std::vector<base_argument*> arguments;
    std::unordered_map<std::string, base_argument&> by_name;
};

}  // namespace pub

// The value checks of the scanner, exposed for the option table's tests.
bool is_decimal(std::string const& text);

}  // namespace tolvar::sea::config_impl
