/*
 * Keeps a JSON document of per-master walk sums beside the run, so that a later run on the same
 * input can carry on from them. `initialize` must come first: it keys the new document to the
 * input's MD5 digest and the walk settings, and it reads and validates any earlier document into
 * `stored`. `load` then adds a master's stored sums and totals into a task's resumed fields.
 * `update` records a master's current sums into `pre_results`. `write` adds the run totals and
 * replaces the file through a temporary one.
 */
#include "extraction/breakpoint_resume.h"

#include <fcntl.h>
#include <json/reader.h>
#include <json/writer.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "extraction/extraction_task.h"
#include "layout/circuit_layout.h"
#include "support/logger.h"
#include "support/md5.h"

namespace tolvar {

namespace {

// Bounds of stored values that no run comes near; past them a later sum or
// product could overflow, so a document holding them is damaged.
constexpr std::int64_t max_count = std::int64_t{1} << 53;
// A ceiling on stored floating values: the square of 1e100 is 1e200, which is still far below the
// largest double, so later sums of squares and products cannot overflow.
constexpr double max_sum = 1e100;
// The document is four levels deep; a deeper one is refused by the reader
// before its recursion can grow.
constexpr int max_depth = 16;

// The caller returns after this warning and `have_pre` stays false, so the run proceeds with
// nothing resumed.
void warn(const std::string& file, const char* what, const std::string& why) {
    logger::instance()
        .both[logger::warn]
        ->format("WARNING: breakpoint-resume file %s %s (%s); nothing is resumed from it.\n", file.c_str(),
                 what, why.c_str())
        .flush();
}

// The reasons a checker gives up; the first one met is reported.
struct checker {
    // Empty until the first failure. `fail` never overwrites it, so the reported reason is the
    // earliest check that failed.
    std::string why;

    // Returns false so that a check can end with `return fail(...)`.
    bool fail(std::string text) {
        if (why.empty()) why = std::move(text);
        return false;
    }

    // Accepts an integer in [low, 2^53]. For example, "task.gtried" passes low 1, so 0 is refused.
    // Staying at or below 2^53 keeps the count exact when it is later converted to a double.
    bool count(const Json::Value& v, const char* key, std::int64_t low, std::int64_t& out) {
        if (!v.isInt64()) return fail(std::string("\"") + key + "\" is not an integer");
        std::int64_t const x = v.asInt64();
        if (x < low || x > max_count) return fail(std::string("\"") + key + "\" is out of range");
        out = x;
        return true;
    }

    // NaN, infinities and magnitudes above 1e100 are all reported as "not finite".
    bool number(const Json::Value& v, const char* key, double& out) {
        if (!v.isDouble()) return fail(std::string("\"") + key + "\" is not a number");
        double const x = v.asDouble();
        if (!std::isfinite(x) || std::fabs(x) > max_sum)
            return fail(std::string("\"") + key + "\" is not finite");
        out = x;
        return true;
    }

    bool text(const Json::Value& v, const char* key, std::string& out) {
        if (!v.isString()) return fail(std::string("\"") + key + "\" is not a string");
        out = v.asString();
        return true;
    }

    // One stored key. The member must exist: a missing one reads as null,
    // which no check accepts.
    bool entry(const Json::Value& v, const char* source_key, const char* destination_key,
               breakpoint_resume::entry& e) {
        // Checks run in a fixed order (names, counts, sums, normaliser, strata, per-stratum
        // arrays), and the first one that fails gives the reason.
        if (!v.isObject()) return fail("an entry is not an object");
        if (!text(v[source_key], source_key, e.source) ||
            !text(v[destination_key], destination_key, e.destination))
            return false;
        // A task may have zero hops but has drawn at least one start point.
        if (!count(v["task.hops"], "task.hops", 0, e.hops) ||
            !count(v["task.gtried"], "task.gtried", 1, e.gtried))
            return false;
        if (!number(v["task.sumpdf"], "task.sumpdf", e.sumpdf)) return false;
        if (!(e.sumpdf >= 0)) return fail("\"task.sumpdf\" is negative");
        // Without them the error of a resumed result would leave out the
        // noise of the start points' normaliser; documents written before
        // it was counted lack them and are not resumed.
        if (!v.isMember("task.gtried2") || !v.isMember("task.sumpdf2") || !v.isMember("task.gtried_sumpdf"))
            return fail(
                "it was written by an earlier version, without the spread of the start points' normaliser");
        if (!number(v["task.gtried2"], "task.gtried2", e.start.trials2) ||
            !number(v["task.sumpdf2"], "task.sumpdf2", e.start.pdf2) ||
            !number(v["task.gtried_sumpdf"], "task.gtried_sumpdf", e.start.trials_pdf))
            return false;
        // Every group draws at least once, and no sum of squares or of
        // products of non-negative values is negative.
        e.start.trials = static_cast<double>(e.gtried);
        e.start.pdf = e.sumpdf;
        // The sum of squares of counts that are each at least 1 is never below their sum. For
        // example, gtried 5 needs "task.gtried2" of at least 5.
        if (e.start.trials2 < e.start.trials || e.start.pdf2 < 0 || e.start.trials_pdf < 0)
            return fail("the normaliser's sums are out of range");
        Json::Value const& size = v["SIZE"];
        if (!size.isInt() || size.asInt() < 1 || size.asInt() > max_strata)
            return fail("\"SIZE\" is not 1 or 2");
        e.strata = size.asInt();
        // The cast comes after the range check, so the value is between 1 and max_strata.
        auto const strata = static_cast<Json::ArrayIndex>(e.strata);
        Json::Value const& walks = v["task.npath_array"];
        if (!walks.isArray() || walks.size() != strata)
            return fail("\"task.npath_array\" does not hold one count per stratum");
        // Flat layout: for stratum k, sum_w sits at index 2k and sum_w2 at 2k+1. Two strata give
        // [w0, w0², w1, w1²] as sums.
        Json::Value const& sums = v["sums"];
        if (!sums.isArray() || sums.size() != 2 * strata)
            return fail("\"sums\" does not hold two sums per stratum");
        std::int64_t total = 0;
        for (Json::ArrayIndex k = 0; k < strata; ++k) {
            if (!count(walks[k], "task.npath_array", 0, e.stratum_walks[k])) return false;
            total += e.stratum_walks[k];
            SSManager::Sum& s = e.sums[k];
            if (!number(sums[2 * k], "sums", s.sum_w) || !number(sums[2 * k + 1], "sums", s.sum_w2))
                return false;
            if (s.sum_w2 < 0) return fail("a sum of squares is negative");
            // A stratum that drew no walk cannot have accumulated weight.
            if (e.stratum_walks[k] == 0 && (s.sum_w != 0 || s.sum_w2 != 0))
                return fail("a stratum without walks has sums");
        }
        // At least one stratum must hold a walk. The combined count must also stay within the same
        // 2^53 bound as each single count.
        if (total <= 0 || total > max_count) return fail("\"task.npath_array\" counts no walk");
        return true;
    }

    // One master's entries of one kind: null (the task had no key) or an
    // array of entries that agree on the task's totals.
    bool entries(const Json::Value& list, const char* source_key, const char* destination_key,
                 std::vector<breakpoint_resume::entry>& out) {
        // A null list leaves `out` untouched and counts as valid.
        if (list.isNull()) return true;
        if (!list.isArray()) return fail("the entries of a master are not an array");
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            breakpoint_resume::entry e;
            if (!entry(list[i], source_key, destination_key, e)) return false;
            // The totals belong to the task, not to a pair, so every entry must repeat those of
            // the first one. Only the sums may differ between entries.
            if (!out.empty()) {
                auto const& f = out.front();
                if (e.hops != f.hops || e.gtried != f.gtried || e.sumpdf != f.sumpdf ||
                    e.start.trials2 != f.start.trials2 || e.start.pdf2 != f.start.pdf2 ||
                    e.start.trials_pdf != f.start.trials_pdf || e.strata != f.strata ||
                    e.stratum_walks != f.stratum_walks)
                    return fail("the entries of one master disagree on its totals");
            }
            out.push_back(std::move(e));
        }
        return true;
    }
};

// Stored and present settings agree; numbers by value, whatever their JSON kind.
bool same_setting(const Json::Value& a, const Json::Value& b) {
    // Numeric settings match by value, so a stored 2 equals a present 2.0 even though their JSON
    // kinds differ. Anything else must be equal as JSON.
    if (a.isNumeric() && b.isNumeric()) return a.asDouble() == b.asDouble();
    return a == b;
}

// Returns nullptr for a non-object or an absent key, so a missing member can be told apart from
// one stored as null.
const Json::Value* member(const Json::Value& object, const char* key) {
    return object.isObject() ? object.find(key, key + std::char_traits<char>::length(key)) : nullptr;
}

// Reads in 64 KiB pieces until fread returns 0. `ok` is false only on a stream error, so reaching
// end of file is success.
std::string read_all(std::FILE* f, bool& ok) {
    std::string text;
    char piece[1 << 16];
    std::size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) text.append(piece, n);
    ok = !std::ferror(f);
    return text;
}

// Writes all bytes, retrying after a signal.
bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t const n = ::write(fd, text.data() + done, text.size() - done);
        // A write of zero bytes counts as failure, so a device that accepts nothing cannot loop
        // forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Keeps only the part after the last '/' and appends ".bkt". For example, "cases/a.cap3d" gives
// "a.cap3d.bkt", which is opened relative to the working directory.
std::string breakpoint_resume::file_name(const std::string& input_path) {
    std::size_t const slash = input_path.rfind('/');
    return (slash == std::string::npos ? input_path : input_path.substr(slash + 1)) + ".bkt";
}

// `check` compares every member built here with the stored document. Adding a member therefore
// makes older documents fail that check.
Json::Value breakpoint_resume::walk_settings(const resume_options& o) {
    Json::Value s(Json::objectValue);
    // The enumeration is stored as its integer value.
    s["walk_type"] = static_cast<int>(o.walk_type);
    s["multi_shooting"] = o.multi_shooting;
    s["auto_walk_type"] = o.auto_walk_type;
    s["start_sampling"] = o.start_sampling;
    s["block_level"] = o.block_level;
    // The Gaussian surface sets the normaliser of the sums.
    s["gauss_type"] = o.gauss_type;
    s["gauss_scale"] = o.gauss_scale;
    s["gauss_z_scale"] = o.gauss_z_scale;
    // The area the normaliser's trials are drawn over: the parts of the
    // pieces that no other box covers. Documents of earlier versions drew
    // over whole pieces; their trials and this area would make a biased
    // normaliser together.
    s["start_area"] = "uncovered";
    return s;
}

// Returns true only when the document has this digest and these settings, and every entry passes.
// On any false return `masters` is empty. `why` stays empty only for a different input's digest,
// which `initialize` uses to stay silent.
bool breakpoint_resume::check(const Json::Value& root, const std::string& digest, const Json::Value& settings,
                              std::unordered_map<std::string, master_entries>& masters, std::string& why) {
    masters.clear();
    why.clear();
    checker c;
    if (!root.isObject()) {
        why = "it is not a JSON object";
        return false;
    }
    const Json::Value* md5 = member(root, "casefile_md5");
    if (md5 == nullptr || !md5->isString()) {
        why = "\"casefile_md5\" is missing or not a string";
        return false;
    }
    // Another input's document is no damage: it is silently not resumed.
    if (md5->asString() != digest) return false;

    const Json::Value* stored_settings = member(root, "walk_settings");
    if (stored_settings == nullptr || !stored_settings->isObject()) {
        why = "\"walk_settings\" is missing or not an object";
        return false;
    }
    // Only the present settings are looked up, so stored members that no longer exist are ignored.
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        const Json::Value* v = member(*stored_settings, it.name().c_str());
        if (v == nullptr || !same_setting(*v, *it)) {
            why = "it was written with another \"" + it.name() + "\"";
            return false;
        }
    }

    // The run totals are validated for damage but are not kept.
    std::int64_t ignored_count = 0;
    double ignored_number = 0;
    const Json::Value* walks = member(root, "nwalks");
    const Json::Value* hops = member(root, "nhops");
    const Json::Value* accuracy = member(root, "accuracy");
    if (walks == nullptr || hops == nullptr || accuracy == nullptr) {
        why = "the run totals are missing";
        return false;
    }
    if (!c.count(*walks, "nwalks", 0, ignored_count) || !c.count(*hops, "nhops", 0, ignored_count) ||
        !c.number(*accuracy, "accuracy", ignored_number)) {
        why = c.why;
        return false;
    }

    struct part {
        const char* key;
        const char* source;
        const char* destination;
        bool nets;
    };
    // The net and block results are checked the same way. Each part fills its own vector of a
    // master's entry.
    for (part const& p : {part{"net_results", "src_net", "dest_net", true},
                          part{"block_results", "src_block", "dest_block", false}}) {
        const Json::Value* results = member(root, p.key);
        // A run in which no task ran writes neither.
        if (results == nullptr || results->isNull()) continue;
        if (!results->isObject()) {
            why = std::string("\"") + p.key + "\" is not an object";
            return false;
        }
        for (auto it = results->begin(); it != results->end(); ++it) {
            // `operator[]` creates the master even when its list is null, so a master may end up
            // with both vectors empty.
            master_entries& m = masters[it.name()];
            if (!c.entries(*it, p.source, p.destination, p.nets ? m.nets : m.blocks)) {
                // Clearing `masters` keeps entries already accepted from being used out of a
                // document that is partly damaged.
                masters.clear();
                why = c.why;
                return false;
            }
        }
    }
    // Both parts of a master come from one task.
    for (auto const& [name, m] : masters)
        if (!m.nets.empty() && !m.blocks.empty()) {
            // Each part's entries already agree among themselves, so comparing the first net entry
            // with the first block entry covers all of them.
            auto const& a = m.nets.front();
            auto const& b = m.blocks.front();
            if (a.hops != b.hops || a.gtried != b.gtried || a.sumpdf != b.sumpdf ||
                a.start.trials2 != b.start.trials2 || a.start.pdf2 != b.start.pdf2 ||
                a.start.trials_pdf != b.start.trials_pdf || a.strata != b.strata) {
                why = "the net and block entries of master " + name + " disagree";
                masters.clear();
                return false;
            }
        }
    return true;
}

// Resets all state. When enabled, `pre_results` starts with the digest and settings, so `update`
// and `write` produce a fresh document whether or not an old one could be read.
void breakpoint_resume::initialize(const resume_options& o) {
    enabled = o.enabled;
    have_pre = false;
    stored.clear();
    if (!enabled) return;
    pre_results_file = file_name(o.input_name);
    pre_results = Json::Value(Json::objectValue);

    // The input is read for its digest before any document is opened. If that fails, resuming and
    // writing are both turned off.
    std::optional<std::string> const digest = file_md5(o.input_name);
    if (!digest) {
        // Without the digest no document can be keyed to this input.
        logger::instance()
            .both[logger::warn]
            ->format(
                "WARNING: the input %s cannot be read for its digest; no breakpoint-resume file %s is read "
                "or written.\n",
                o.input_name.c_str(), pre_results_file.c_str())
            .flush();
        enabled = false;
        return;
    }
    pre_results["casefile_md5"] = *digest;
    Json::Value const settings = walk_settings(o);
    pre_results["walk_settings"] = settings;

    // The file is closed by `fclose` on every return path.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(pre_results_file.c_str(), "rb"),
                                                         &std::fclose);
    // `errno` here is the one set by `fopen`. A missing file (ENOENT) is expected and gives no
    // warning.
    if (!file) {
        // The first run of a case has none.
        if (errno != ENOENT) warn(pre_results_file, "cannot be read", std::strerror(errno));
        return;
    }
    bool read = false;
    std::string const text = read_all(file.get(), read);
    if (!read) {
        warn(pre_results_file, "cannot be read", "a read error");
        return;
    }

    // "failIfExtra" refuses text after the top-level value. "stackLimit" bounds the nesting to
    // `max_depth`.
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = max_depth;
    builder["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> const reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool parsed = false;
    // A throw from the reader is caught and reported like any other parse failure.
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (Json::Exception const& e) {
        errors = e.what();
    }
    if (!parsed) {
        // The reader's own text on one line: where, then what.
        std::string line;
        for (char ch : errors) {
            bool const space = ch == '\n' || ch == ' ';
            if (space && (line.empty() || line.back() == ' ')) continue;
            line += space ? ' ' : ch;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // The message is capped at 200 characters to keep the warning short.
        errors = line.substr(0, 200);
        warn(pre_results_file, "is damaged", errors.empty() ? std::string("not JSON") : errors);
        return;
    }
    std::string why;
    // Only a false result with a reason produces a warning. A document from another input is
    // skipped silently.
    have_pre = check(root, *digest, settings, stored, why);
    if (!have_pre && !why.empty()) warn(pre_results_file, "is damaged or does not fit this run", why);
}

// Does nothing unless a valid document was read and it holds this master. The whole master is
// dropped if any of its entries uses a stratum count other than the task's.
void breakpoint_resume::load(extraction_task& task, const wire_net* master,
                             const circuit_layout& layout) const {
    if (!enabled || !have_pre) return;
    auto const found = stored.find(master->name);
    if (found == stored.end()) return;
    master_entries const& m = found->second;
    auto const strata = static_cast<int>(task.caps.net.strata);
    auto const fits = [strata](const std::vector<entry>& list) {
        return std::all_of(list.begin(), list.end(), [strata](const entry& e) { return e.strata == strata; });
    };
    if (!fits(m.nets) || !fits(m.blocks)) {
        logger::instance()
            .both[logger::warn]
            ->format(
                "WARNING: breakpoint-resume file %s holds master %s with another stratum count; it starts "
                "afresh.\n",
                pre_results_file.c_str(), master->name.c_str())
            .flush();
        return;
    }

    // The name maps are built at most once, by the first caller. Later calls, including those on
    // other threads, only read them.
    std::call_once(names_built, [this, &layout]() {
        for (const wire_net* n : layout.all_nets) nets_by_name[n->name] = n;
        for (const wire_block* b : layout.all_blocks) blocks_by_name[b->name] = b;
    });
    auto const net_named = [this](const std::string& name) -> const wire_net* {
        auto it = nets_by_name.find(name);
        return it == nets_by_name.end() ? nullptr : it->second;
    };
    auto const block_named = [this](const std::string& name) -> const wire_block* {
        auto it = blocks_by_name.find(name);
        return it == blocks_by_name.end() ? nullptr : it->second;
    };
    // Entries whose names lead to one key (blocks of one name, names of no
    // block) are added together, so that no stored walk is lost.
    auto const pour = [](strata_sums& into, const entry& e) {
        for (int k = 0; k < e.strata; ++k) {
            into[static_cast<std::size_t>(k)].sum_w += e.sums[static_cast<std::size_t>(k)].sum_w;
            into[static_cast<std::size_t>(k)].sum_w2 += e.sums[static_cast<std::size_t>(k)].sum_w2;
        }
    };
    // All entries of a master carry the same totals, so setting them once per entry leaves the
    // values of the first. `walks` is the sum over all `max_strata` slots.
    auto const totals = [&task](const entry& e, auto& part) {
        task.resumed_hops = e.hops;
        task.resumed_gtried = e.gtried;
        task.resumed_sumpdf = e.sumpdf;
        task.resumed_caps.start = e.start;
        part.walks = 0;
        for (std::size_t k = 0; k < max_strata; ++k) {
            part.stratum_walks[k] = e.stratum_walks[k];
            part.walks += e.stratum_walks[k];
        }
    };
    // The strata are set before any sums are poured into the resumed caps.
    task.resumed_caps.set_strata(static_cast<std::uint64_t>(strata));
    for (entry const& e : m.blocks) {
        totals(e, task.resumed_caps.block);
        // Blocks are looked up by name in the present layout. A name that no longer exists becomes
        // a null pointer, and such pairs pool their sums under one key.
        pour(task.resumed_caps.block.sums[{block_named(e.source), block_named(e.destination)}], e);
    }
    for (entry const& e : m.nets) {
        totals(e, task.resumed_caps.net);
        // Net entries are keyed by destination alone, since their source is always the master.
        pour(task.resumed_caps.net.sums[net_named(e.destination)], e);
    }
}

// Replaces this master's net and block entries in `pre_results` with the task's current sums. Each
// entry repeats the task's totals, which is the form `check` requires on reading.
void breakpoint_resume::update(const extraction_task& task, const wire_net* master) {
    if (!enabled) return;
    auto const strata = static_cast<int>(task.caps.net.strata);
    auto const entry_of = [&](const auto& part, const strata_sums& a) {
        Json::Value e(Json::objectValue);
        e["task.hops"] = Json::Int64(task.hops);
        e["task.gtried"] = Json::Int64(task.gtried);
        e["task.sumpdf"] = task.sumpdf;
        e["task.gtried2"] = task.caps.start.trials2;
        e["task.sumpdf2"] = task.caps.start.pdf2;
        e["task.gtried_sumpdf"] = task.caps.start.trials_pdf;
        Json::Value walks(Json::arrayValue), sums(Json::arrayValue);
        for (int k = 0; k < strata; ++k) {
            walks.append(Json::Int64(part.stratum_walks[static_cast<std::size_t>(k)]));
            sums.append(a[static_cast<std::size_t>(k)].sum_w);
            sums.append(a[static_cast<std::size_t>(k)].sum_w2);
        }
        e["task.npath_array"] = walks;
        e["SIZE"] = strata;
        e["sums"] = sums;
        return e;
    };
    // A null pointer is written as an empty name.
    auto const name_of = [](const auto* p) { return p ? p->name : std::string(); };

    // By name, so that a run writes the same document whatever the order of
    // its hash maps.
    std::vector<std::pair<std::pair<std::string, std::string>, Json::Value>> list;
    for (auto const& [key, a] : task.caps.block.sums) {
        Json::Value e = entry_of(task.caps.block, a);
        e["src_block"] = name_of(key.first);
        e["dest_block"] = name_of(key.second);
        list.emplace_back(std::make_pair(name_of(key.first), name_of(key.second)), std::move(e));
    }
    auto const to_array = [&list]() {
        std::stable_sort(list.begin(), list.end(),
                         [](auto const& a, auto const& b) { return a.first < b.first; });
        // `append` turns the null value into an array. With no entries it stays null, which
        // `entries` accepts on reading.
        Json::Value array;  // null when the task had no key
        for (auto& item : list) array.append(std::move(item.second));
        list.clear();
        return array;
    };
    pre_results["block_results"][master->name] = to_array();
    for (auto const& [net, a] : task.caps.net.sums) {
        Json::Value e = entry_of(task.caps.net, a);
        e["src_net"] = master->name;
        e["dest_net"] = name_of(net);
        // Net entries sort by destination name; the second part of the key is always empty.
        list.emplace_back(std::make_pair(name_of(net), std::string()), std::move(e));
    }
    pre_results["net_results"][master->name] = to_array();
}

// Does nothing and succeeds when disabled. On any failure it returns false and leaves the previous
// document untouched.
bool breakpoint_resume::write(long long walks, long long hops, double accuracy) {
    if (!enabled) return true;
    pre_results["nwalks"] = Json::Int64(walks);
    pre_results["nhops"] = Json::Int64(hops);
    pre_results["accuracy"] = accuracy;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";  // one line
    std::string const text = Json::writeString(builder, pre_results);

    // Beside the file, so that the rename stays within one file system.
    std::string const temporary = pre_results_file + "." + std::to_string(::getpid()) + ".tmp";
    // The temporary name carries the process id. O_EXCL makes sure a newly created file is
    // written, never an existing one.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        // Left by an earlier process of this id, which is gone.
        ::unlink(temporary.c_str());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0) return false;
    bool ok = write_all(fd, text) && ::fsync(fd) == 0;
    // `close` runs even when writing failed, and a failed close also fails the write.
    ok = ::close(fd) == 0 && ok;
    // `rename` replaces the old document in one step, so readers see either the old file or the
    // complete new one.
    if (ok) ok = std::rename(temporary.c_str(), pre_results_file.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

}  // namespace tolvar
