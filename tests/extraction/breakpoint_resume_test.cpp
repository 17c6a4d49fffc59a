// The breakpoint-resume document: its file name, a round trip of every field,
// the look-up of stored names, damaged or foreign documents set aside with
// one warning, settings that must match, the write through a temporary file,
// and resumed walks that are new walks.

#include "extraction/breakpoint_resume.h"

#include <gtest/gtest.h>
#include <json/writer.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/json_document.h"
#include "common/scratch_dir.h"
#include "support/md5.h"
#include "task_fixture.h"

namespace tolvar {
namespace {

using namespace extraction_testing;
using test_support::parse_json;
using test_support::scratch_dir;
using test_support::working_directory;

// The name the store gives the fixture's input, checked in RoundTripOfEveryField; tests that set a
// working directory read and write it relative to that folder.
constexpr const char* bkt = "extraction_three_nets.cap3d.bkt";

// Reads the file in binary mode, so the one-line check in the round trip also sees a stray
// carriage return or newline.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Empty indentation renders the value on one line, the same form the store writes, so an edited
// document differs from the valid one only by its edit.
std::string render(const Json::Value& v) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, v);
}

// The run's settings with resume on, block pairs summed.
void resume_on(configure& c) {
    // Sets resume on and block-level extraction; the settings test shows that turning
    // extract_level off makes a stored document unusable.
    c.breakpoint_resume = true;
    c.extract_level = true;
    c.output.brc = "blocks.rc";
}

// The extraction fixture with resume on and block pairs summed.
struct resume_run : prepared_run {
    // The prepared_run fixture with resume_on applied, so every run built from it writes and reads
    // documents with the same walk settings.
    resume_run() { resume_on(settings); }
};

// Statistics of known values for master a: three net keys and three block
// pairs in two strata; the sums have all 17 digits.
void fill(master_task& a, prepared_run& run) {
    // Two strata; the stratum counts 1234 and 56 add up to the 1290 walks, a total that the damage
    // rows break on purpose.
    a->caps.set_strata(2);
    const wire_block* b1 = a.master.blocks[0];
    const wire_block* b2 = a.master.blocks[1];
    // The net and block statistics get the same stratum counts, since both come from the same
    // walks and the reader rejects entries that disagree.
    for (auto* part : {&a->caps.net.stratum_walks, &a->caps.block.stratum_walks}) *part = {1234, 56};
    a->caps.net.walks = a->caps.block.walks = 1290;
    // Each value holds, per stratum, a sum of weights and a sum of their squares, and thirds and
    // sevenths use all 17 digits to check that nothing rounds.
    a->caps.net.sums[&a.master] = {{{1234.0 / 3, 1234.0 / 7}, {0.0, 0.0}}};
    a->caps.net.sums[&run.net("b")] = {{{-0.1 * 3, 0.09 * 3}, {-1.0 / 9, 1.0 / 81}}};
    // The null key stands for the window; it is written with an empty destination name, which
    // sorts first.
    a->caps.net.sums[nullptr] = {{{-2.0 / 3, 4.0 / 9}, {0.0, 0.0}}};
    a->caps.block.sums[{b1, b1}] = {{{100.0 / 3, 200.0 / 3}, {0.0, 0.0}}};
    // The block pair b2 to GROUND is written as src_block "2" and dest_block "7" in the round
    // trip.
    a->caps.block.sums[{b2, &run.block("GROUND")}] = {{{-1e-7 / 3, 1e-14 / 9}, {-2.5, 6.25}}};
    a->caps.block.sums[{b1, nullptr}] = {{{-0.5, 0.25}, {0.0, 0.0}}};
    // The hop and draw counts are copied into every entry the store writes for this task.
    a->hops = 98765;
    a->gtried = 4321;
    a->sumpdf = 12.345678901234567;
    // start.trials equals gtried and start.pdf equals sumpdf, and trials2 (21605) is not below
    // trials (4321); the damage rows show that breaking either relation sets the document aside.
    a->caps.start = {4321.0, 12.345678901234567, 21605.0, 0.12345678901234568, 54.321098765432101};
}

// A document written for master a of the fixture, as text.
std::string written_document(const scratch_dir& dir) {
    // A separate run and master write the document, so the caller's run starts with no state from
    // writing it.
    resume_run run;
    master_task a{run, "a"};
    fill(a, run);
    // Moves the working directory into dir for this scope, so the store writes bkt there.
    working_directory here(dir.path);
    breakpoint_resume store;
    store.initialize(resume_options_of(run.settings));
    store.update(*a, &a.master);
    // The arguments are the run's walk total, hop total and accuracy; a failed write is reported,
    // but the text read back is still returned.
    EXPECT_TRUE(store.write(1290, 98765, 0.01));
    return read_text(dir / bkt);
}

TEST(BreakpointResume, FileNameIsTheInputsLastComponentWithBkt) {
    struct row {
        const char* input;
        const char* file;
    };
    const row rows[] = {
        {"dir/sub/case", "case.bkt"},
        {"a/case.cap3d", "case.cap3d.bkt"},
        {"case.cap3d", "case.cap3d.bkt"},
        {"/abs/x.y.z", "x.y.z.bkt"},
    };
    // The name keeps every dot of the last path component and adds ".bkt", whether or not the
    // input has an extension.
    for (row const& r : rows) EXPECT_EQ(breakpoint_resume::file_name(r.input), r.file) << r.input;
}

TEST(BreakpointResume, RoundTripOfEveryField) {
    // A scratch folder made the working directory, so the document is written inside it and
    // removed with it.
    scratch_dir dir;
    working_directory here(dir.path);
    resume_run run;
    // Captures the warning channel, so the last check can confirm that a valid round trip warns of
    // nothing.
    captured_channels channels;
    {
        // The writing tasks and store live only inside this block, so the later reader has nothing
        // but the file on disk.
        master_task a{run, "a"};
        fill(a, run);
        // Master b has net sums only: 10 walks, all in the first stratum.
        master_task b{run, "b"};  // a task with net keys only
        b->caps.set_strata(2);
        b->caps.net.stratum_walks = {10, 0};
        b->caps.net.walks = 10;
        b->caps.net.sums[&b.master] = {{{10.0, 10.0}, {0.0, 0.0}}};
        b->hops = 30;
        b->gtried = 10;
        b->sumpdf = 2.5;
        b->caps.start = {10.0, 2.5, 10.0, 0.625, 2.5};

        breakpoint_resume store;
        store.initialize(resume_options_of(run.settings));
        // No document exists yet, so there is nothing to resume.
        EXPECT_FALSE(store.have_pre);  // no file yet
        EXPECT_EQ(store.pre_results_file, bkt);
        store.update(*a, &a.master);
        store.update(*b, &b.master);
        // The run totals are written as given: 1300 is 1290 plus 10, 98795 is 98765 plus 30, and a
        // negative accuracy is kept as is.
        ASSERT_TRUE(store.write(1300, 98795, -0.25));
    }
    std::string const text = read_text(bkt);
    // The whole document must be on a single line.
    EXPECT_EQ(text.find('\n'), std::string::npos);  // one line
    Json::Value const root = parse_json(text);

    // The document is keyed to the input by the MD5 digest of the input file.
    EXPECT_EQ(root["casefile_md5"], Json::Value(file_md5(run.settings.input.input_name).value()));
    EXPECT_EQ(root["nwalks"], Json::Value(Json::Int64(1300)));
    EXPECT_EQ(root["nhops"], Json::Value(Json::Int64(98795)));
    EXPECT_EQ(root["accuracy"], Json::Value(-0.25));
    EXPECT_EQ(root["walk_settings"]["block_level"], Json::Value(true));
    EXPECT_EQ(root["walk_settings"]["start_sampling"], Json::Value(true));
    EXPECT_EQ(root["walk_settings"]["walk_type"], Json::Value(0));
    // A master with no block sums gets no block_results member.
    EXPECT_TRUE(root["block_results"]["b"].isNull());  // b's task had no block key

    // Every entry of a, field by field, as parsed values.
    auto const expect_entry = [](const Json::Value& e, const char* src_key, const char* src,
                                 const char* dest_key, const char* dest, const strata_sums& sums) {
        SCOPED_TRACE(std::string(src) + " -> " + dest);
        EXPECT_EQ(e.size(), 11u);
        EXPECT_EQ(e[src_key], Json::Value(src));
        EXPECT_EQ(e[dest_key], Json::Value(dest));
        EXPECT_EQ(e["task.hops"], Json::Value(Json::Int64(98765)));
        EXPECT_EQ(e["task.gtried"], Json::Value(Json::Int64(4321)));
        EXPECT_EQ(e["task.sumpdf"].asDouble(), 12.345678901234567);
        EXPECT_EQ(e["task.gtried2"].asDouble(), 21605.0);
        EXPECT_EQ(e["task.sumpdf2"].asDouble(), 0.12345678901234568);
        EXPECT_EQ(e["task.gtried_sumpdf"].asDouble(), 54.321098765432101);
        EXPECT_EQ(e["SIZE"], Json::Value(2));
        ASSERT_EQ(e["task.npath_array"].size(), 2u);
        EXPECT_EQ(e["task.npath_array"][0].asInt64(), 1234);
        EXPECT_EQ(e["task.npath_array"][1].asInt64(), 56);
        ASSERT_EQ(e["sums"].size(), 4u);
        for (Json::ArrayIndex k = 0; k < 2; ++k) {
            EXPECT_EQ(e["sums"][2 * k].asDouble(), sums[k].sum_w);
            EXPECT_EQ(e["sums"][2 * k + 1].asDouble(), sums[k].sum_w2);
        }
    };
    // Entries are sorted by destination name: "" comes before "a", which comes before "b".
    Json::Value const& nets = root["net_results"]["a"];
    ASSERT_EQ(nets.size(), 3u);
    // In name order: the window's empty name first.
    expect_entry(nets[0], "src_net", "a", "dest_net", "", {{{-2.0 / 3, 4.0 / 9}, {0.0, 0.0}}});
    expect_entry(nets[1], "src_net", "a", "dest_net", "a", {{{1234.0 / 3, 1234.0 / 7}, {0.0, 0.0}}});
    expect_entry(nets[2], "src_net", "a", "dest_net", "b", {{{-0.1 * 3, 0.09 * 3}, {-1.0 / 9, 1.0 / 81}}});
    Json::Value const& blocks = root["block_results"]["a"];
    ASSERT_EQ(blocks.size(), 3u);
    // Blocks are named by their numbers, and the null destination again gives an empty name.
    expect_entry(blocks[0], "src_block", "1", "dest_block", "", {{{-0.5, 0.25}, {0.0, 0.0}}});
    expect_entry(blocks[1], "src_block", "1", "dest_block", "1", {{{100.0 / 3, 200.0 / 3}, {0.0, 0.0}}});
    expect_entry(blocks[2], "src_block", "2", "dest_block", "7", {{{-1e-7 / 3, 1e-14 / 9}, {-2.5, 6.25}}});

    // Read back by a later run: the resumed statistics are the stored ones.
    breakpoint_resume later;
    later.initialize(resume_options_of(run.settings));
    ASSERT_TRUE(later.have_pre);
    master_task again{run, "a"};
    again->caps.set_strata(2);
    // load fills the task's resumed_* fields and leaves caps alone.
    later.load(*again, &again.master, run.layout);
    // The tasks that wrote the file are gone, so fill builds the expected statistics again on a
    // new master.
    master_task original{run, "a"};
    fill(original, run);
    CapManager const& got = again->resumed_caps;
    EXPECT_EQ(got.net.stratum_walks, original->caps.net.stratum_walks);
    EXPECT_EQ(got.net.walks, 1290);
    EXPECT_EQ(got.block.stratum_walks, original->caps.block.stratum_walks);
    EXPECT_EQ(got.block.walks, 1290);
    EXPECT_EQ(again->resumed_hops, 98765);
    EXPECT_EQ(again->resumed_gtried, 4321);
    EXPECT_EQ(again->resumed_sumpdf, 12.345678901234567);
    // The normaliser's spread comes back whole, so a resumed result's error
    // still carries its noise.
    EXPECT_EQ(got.start.trials, 4321.0);
    EXPECT_EQ(got.start.pdf, 12.345678901234567);
    EXPECT_EQ(got.start.trials2, 21605.0);
    EXPECT_EQ(got.start.pdf2, 0.12345678901234568);
    EXPECT_EQ(got.start.trials_pdf, 54.321098765432101);
    // Exact comparison over all max_strata entries: the JSON round trip must bring back every
    // double bit for bit.
    auto const same = [](const strata_sums& x, const strata_sums& y) {
        for (std::size_t k = 0; k < max_strata; ++k)
            if (x[k].sum_w != y[k].sum_w || x[k].sum_w2 != y[k].sum_w2) return false;
        return true;
    };
    // The same number of keys, and every original key must be found, with the window shown by name
    // in a failure.
    ASSERT_EQ(got.net.sums.size(), original->caps.net.sums.size());
    for (auto const& [key, sums] : original->caps.net.sums)
        EXPECT_TRUE(got.net.sums.count(key) && same(got.net.sums.at(key), sums))
            << (key ? key->name : "window");
    ASSERT_EQ(got.block.sums.size(), original->caps.block.sums.size());
    for (auto const& [key, sums] : original->caps.block.sums)
        EXPECT_TRUE(got.block.sums.count(key) && same(got.block.sums.at(key), sums));
    // A valid document loads without a warning.
    EXPECT_EQ(channels.warn(), "");
}

TEST(BreakpointResume, StoredNamesLastOfANameWinsAndUnknownNamesGoToNoKeyWithoutLoss) {
    scratch_dir dir;
    Json::Value root = parse_json(written_document(dir));
    // Two entries whose names lead to the key of no net: "" and a name no
    // net has. Both are kept, added together.
    Json::Value& nets = root["net_results"]["a"];
    // Copies the entry for destination b and renames it, so the document now also has a
    // destination that no net has.
    Json::Value extra = nets[2];
    extra["dest_net"] = "no such net";
    nets.append(extra);
    // Overwrites the stored document with the edited one, written on one line.
    std::ofstream(dir / bkt) << render(root);

    working_directory here(dir.path);
    resume_run run;
    captured_channels channels;
    breakpoint_resume store;
    store.initialize(resume_options_of(run.settings));
    ASSERT_TRUE(store.have_pre);
    master_task a{run, "a"};
    a->caps.set_strata(2);
    store.load(*a, &a.master, run.layout);
    strata_sums const& window = a->resumed_caps.net.sums.at(nullptr);
    // Both entries without a net key add to the window: stratum 0 gets -2/3 + (-0.3) and stratum 1
    // gets 0 + (-1/9).
    EXPECT_DOUBLE_EQ(window[0].sum_w, -2.0 / 3 - 0.1 * 3);
    EXPECT_DOUBLE_EQ(window[1].sum_w, -1.0 / 9);
    // The keys are still window, a and b, because the unknown name joins the window key and adds
    // none of its own.
    EXPECT_EQ(a->resumed_caps.net.sums.size(), 3u);
    // The walk total comes from one entry, not from the sum of every entry loaded.
    EXPECT_EQ(a->resumed_caps.net.walks, 1290);  // counted once, not per entry
    // A master the document does not hold starts from zero.
    master_task b{run, "b"};
    b->caps.set_strata(2);
    // A master absent from net_results loads nothing, and this is not a warning.
    store.load(*b, &b.master, run.layout);
    EXPECT_TRUE(b->resumed_caps.net.sums.empty());
    EXPECT_EQ(b->resumed_caps.net.walks, 0);
    EXPECT_EQ(channels.warn(), "");
}

// One way to damage or change the document of `written_document`.
struct damage {
    const char* what;
    // When edit is null, the row's text replaces the file unchanged, which lets rows supply text
    // that no JSON value can render.
    std::function<void(Json::Value&)> edit;  // or, when null, `text` replaces the file
    std::string text;
    // Other rows must give exactly one warning line.
    bool warns;  // false: another input's document, set aside silently

    // The edit constructor warns by default; only the valid row and rows for another input pass
    // false.
    damage(const char* w, std::function<void(Json::Value&)> e, bool warning = true)
        : what(w), edit(std::move(e)), warns(warning) {}
    // A text row always expects a warning.
    damage(const char* w, std::string t) : what(w), text(std::move(t)), warns(true) {}
};

// The first net entry of master a, the window entry because of the name order.
Json::Value& first_net(Json::Value& root) { return root["net_results"]["a"][0]; }

// Applies an edit to every net and block entry of master a, so that the
// entries keep agreeing with each other.
std::function<void(Json::Value&)> every_entry(std::function<void(Json::Value&)> edit) {
    return [edit](Json::Value& root) {
        // Only master a is edited, the only master in the written document.
        for (const char* part : {"net_results", "block_results"})
            for (Json::Value& e : root[part]["a"]) edit(e);
    };
}

TEST(BreakpointResume, DamagedOrForeignDocumentsResumeNothingWithOneWarning) {
    std::vector<damage> const rows = {
        {"valid", [](Json::Value&) {}, false},
        {"not JSON", "{\"casefile_md5\": "},
        {"an empty file", ""},
        {"a JSON array", "[1, 2]"},
        {"nested 100000 deep", std::string(100000, '[')},
        {"text after the document", "{} x"},
        {"digest missing", [](Json::Value& r) { r.removeMember("casefile_md5"); }},
        {"digest a number", [](Json::Value& r) { r["casefile_md5"] = 5; }},
        {"another input's digest", [](Json::Value& r) { r["casefile_md5"] = std::string(32, '0'); }, false},
        {"digest in upper case",
         [](Json::Value& r) {
             // An upper-case digest does not match and is taken as the document of another input,
             // so it is set aside without a warning.
             std::string d = r["casefile_md5"].asString();
             for (char& ch : d) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             r["casefile_md5"] = d;
         },
         false},
        {"walk settings missing", [](Json::Value& r) { r.removeMember("walk_settings"); }},
        {"another walk type", [](Json::Value& r) { r["walk_settings"]["walk_type"] = 4; }},
        // Earlier versions drew start points over whole pieces, whose trials
        // do not fit the area of their uncovered parts.
        {"start points drawn over whole pieces",
         [](Json::Value& r) { r["walk_settings"].removeMember("start_area"); }},
        {"run totals missing", [](Json::Value& r) { r.removeMember("nwalks"); }},
        {"nhops negative", [](Json::Value& r) { r["nhops"] = -1; }},
        {"accuracy a string", [](Json::Value& r) { r["accuracy"] = "high"; }},
        {"net results an array", [](Json::Value& r) { r["net_results"] = Json::Value(Json::arrayValue); }},
        {"a master's entries a string", [](Json::Value& r) { r["net_results"]["a"] = "none"; }},
        {"an entry a number", [](Json::Value& r) { first_net(r) = 5; }},
        {"SIZE 3", every_entry([](Json::Value& e) { e["SIZE"] = 3; })},
        {"SIZE 0", every_entry([](Json::Value& e) { e["SIZE"] = 0; })},
        {"SIZE a string", every_entry([](Json::Value& e) { e["SIZE"] = "2"; })},
        {"SIZE 1 with two counts", every_entry([](Json::Value& e) { e["SIZE"] = 1; })},
        {"a negative count", every_entry([](Json::Value& e) { e["task.npath_array"][0] = -5; })},
        {"no walks",
         every_entry([](Json::Value& e) {
             // Zero walks in both strata, so no stratum has walks.
             e["task.npath_array"][0] = 0;
             e["task.npath_array"][1] = 0;
         })},
        {"a fractional count", every_entry([](Json::Value& e) { e["task.npath_array"][0] = 1.5; })},
        {"a count past 2^53", every_entry([](Json::Value& e) { e["task.npath_array"][0] = Json::Int64(1) << 60; })},
        {"a count of 1e30", every_entry([](Json::Value& e) { e["task.npath_array"][0] = 1e30; })},
        {"a stratum without walks with sums", every_entry([](Json::Value& e) { e["task.npath_array"][1] = 0; })},
        {"an infinite sum", [](Json::Value& r) { first_net(r)["sums"][0] = 1e308 * 10; }},
        {"a sum of 1e200", [](Json::Value& r) { first_net(r)["sums"][0] = 1e200; }},
        {"a negative sum of squares", [](Json::Value& r) { first_net(r)["sums"][1] = -1.0; }},
        {"a sum a string", [](Json::Value& r) { first_net(r)["sums"][0] = "1"; }},
        {"sums too short", [](Json::Value& r) { first_net(r)["sums"].resize(3); }},
        {"sums missing", [](Json::Value& r) { first_net(r).removeMember("sums"); }},
        {"gtried missing", every_entry([](Json::Value& e) { e.removeMember("task.gtried"); })},
        {"gtried 0", every_entry([](Json::Value& e) { e["task.gtried"] = 0; })},
        {"hops negative", every_entry([](Json::Value& e) { e["task.hops"] = -3; })},
        {"sumpdf negative", every_entry([](Json::Value& e) { e["task.sumpdf"] = -1.0; })},
        // Documents of earlier versions kept no spread of the normaliser:
        // their results' errors could not carry its noise.
        {"no spread of the normaliser",
         every_entry([](Json::Value& e) {
             e.removeMember("task.gtried2");
             e.removeMember("task.sumpdf2");
             e.removeMember("task.gtried_sumpdf");
         })},
        {"sum of squared draws below the draws", every_entry([](Json::Value& e) { e["task.gtried2"] = 4000.0; })},
        {"normaliser sums disagree", [](Json::Value& r) { first_net(r)["task.sumpdf2"] = 1.0; }},
        {"dest_net missing", [](Json::Value& r) { first_net(r).removeMember("dest_net"); }},
        {"dest_net a number", [](Json::Value& r) { first_net(r)["dest_net"] = 1; }},
        {"entries disagree on hops", [](Json::Value& r) { first_net(r)["task.hops"] = 1; }},
        {"nets and blocks disagree on draws",
         [](Json::Value& r) {
             for (Json::Value& e : r["block_results"]["a"]) e["task.gtried"] = 5;
         }},
    };
    // The valid document is written once and every row starts from a copy of it.
    scratch_dir dir;
    std::string const valid = written_document(dir);
    working_directory here(dir.path);
    resume_run run;
    for (damage const& d : rows) {
        std::string text = d.text;
        if (d.edit) {
            // Each edit starts from a fresh parse, so rows never see each other's edits.
            Json::Value root = parse_json(valid);
            d.edit(root);
            text = render(root);
        }
        // Truncates the file, so a shorter row leaves no tail of the previous one.
        std::ofstream(bkt, std::ios::binary | std::ios::trunc) << text;
        captured_channels channels;
        breakpoint_resume store;
        // No content, even 100000 open brackets, may make initialize throw.
        ASSERT_NO_THROW(store.initialize(resume_options_of(run.settings))) << d.what;
        master_task a{run, "a"};
        a->caps.set_strata(2);
        store.load(*a, &a.master, run.layout);
        // Only the unedited document may resume; every other row must load nothing.
        bool const resumed = std::string(d.what) == "valid";
        EXPECT_EQ(store.have_pre, resumed) << d.what;
        EXPECT_EQ(a->resumed_caps.net.walks, resumed ? 1290 : 0) << d.what;
        EXPECT_EQ(a->resumed_caps.net.sums.empty(), !resumed) << d.what;
        if (d.warns) {
            // Exactly one warning line per damaged document.
            EXPECT_EQ(count_of(channels.warn(), "\n"), 1u) << d.what << ": " << channels.warn();
            // rfind at position 0 is a prefix test: the warning must begin with this text and the
            // file name.
            EXPECT_EQ(channels.warn().rfind(std::string("WARNING: breakpoint-resume file ") + bkt, 0), 0u)
                << d.what << ": " << channels.warn();
            // A document of an earlier version is refused for what it lacks.
            if (std::string(d.what) == "no spread of the normaliser") {
                EXPECT_NE(channels.warn().find("(it was written by an earlier version, without the spread of "
                                               "the start points' normaliser)"),
                          std::string::npos)
                    << channels.warn();
            }
        } else {
            EXPECT_EQ(channels.warn(), "") << d.what;
        }
        // The new document is keyed to this input whatever the old one held.
        EXPECT_EQ(store.pre_results["casefile_md5"].asString(),
                  file_md5(run.settings.input.input_name).value());
    }
}

TEST(BreakpointResume, SettingsThatChangeWhatTheSumsMeanMustMatch) {
    struct row {
        const char* what;
        void (*change)(configure&);
    };
    const row rows[] = {
        {"walk type", [](configure& c) { c.walk.walk_type = configure::walk_arg::P4; }},
        {"one stratum", [](configure& c) { c.start_sampling = false; }},
        {"net level", [](configure& c) { c.extract_level = false; }},
        {"gauss scale", [](configure& c) { c.gauss.gauss_scale = 2.0; }},
        {"multi-shooting", [](configure& c) { c.walk.multi_shooting = 4; }},
    };
    scratch_dir dir;
    // Only the file it leaves in dir is needed; its text is not used.
    written_document(dir);
    working_directory here(dir.path);
    for (row const& r : rows) {
        // A fresh run per row, so each change is tried alone against the default settings that
        // wrote the document.
        resume_run run;
        r.change(run.settings);
        captured_channels channels;
        breakpoint_resume store;
        store.initialize(resume_options_of(run.settings));
        EXPECT_FALSE(store.have_pre) << r.what;
        // Each mismatch is reported with a warning containing this phrase.
        EXPECT_NE(channels.warn().find("written with another"), std::string::npos)
            << r.what << channels.warn();
    }
}

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    // Lists only names, to check that a write leaves no temporary file next to the document.
    for (auto const& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(BreakpointResume, WriteReplacesTheOldFileWholeOrLeavesItAsItWas) {
    scratch_dir dir;
    working_directory here(dir.path);
    resume_run run;
    breakpoint_resume store;
    store.initialize(resume_options_of(run.settings));

    // A file with content that is not JSON, to be replaced in full.
    std::ofstream(bkt) << "old";
    ASSERT_TRUE(store.write(1, 2, 0.5));
    EXPECT_EQ(parse_json(read_text(bkt))["nwalks"].asInt64(), 1);
    // After a successful write the folder holds the document alone.
    EXPECT_EQ(names_in(dir.path), std::set<std::string>{bkt});  // no temporary file left

    // A directory in the file's place cannot be replaced: the write fails
    // and leaves nothing behind.
    std::filesystem::remove(bkt);
    // A directory with a file in it takes the document's name.
    std::filesystem::create_directory(bkt);
    std::ofstream(std::string(bkt) + "/kept") << "x";
    // The write fails, leaves no temporary file, and leaves the directory and its file unchanged.
    EXPECT_FALSE(store.write(1, 2, 0.5));
    EXPECT_EQ(names_in(dir.path), std::set<std::string>{bkt});
    EXPECT_EQ(read_text(std::string(bkt) + "/kept"), "x");

    // A directory that takes no new file: the old file stays as it was.
    if (::geteuid() != 0) {
        std::filesystem::remove_all(bkt);
        std::ofstream(bkt) << "old";
        // Read and search only: no file can be created in the folder, so the write cannot make its
        // temporary file.
        std::filesystem::permissions(dir.path,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_FALSE(store.write(1, 2, 0.5));
        // Permissions are restored before the checks, so a failed check still lets the scratch
        // folder remove itself.
        std::filesystem::permissions(dir.path, std::filesystem::perms::owner_all);
        EXPECT_EQ(read_text(bkt), "old");
    }
}

TEST(BreakpointResume, ResumedWalksAreNewWalks) {
    // Without resumed walks the walkers are seeded as ever.
    EXPECT_EQ(extraction_task::walk_seed(5489, 0), 5489u);
    std::set<std::uint32_t> seeds;
    // Seven walk counts, including neighbours such as 2000 and 2001, must give seven different
    // seeds.
    for (std::int64_t walks : {0, 1, 2, 2000, 2001, 1000000, 1000001})
        seeds.insert(extraction_task::walk_seed(5489, walks));
    EXPECT_EQ(seeds.size(), 7u);

    // A task that resumes walks draws other numbers than the run it resumes.
    auto const first_draws = [](std::int64_t resumed) {
        // Runs one task with a scripted walker and returns the set of first random numbers its
        // walkers draw.
        prepared_run run;
        run.settings.self_precision = 0.005;
        // Two threads; the assertions below expect exactly two distinct first draws per run.
        run.settings.spacemgr.thread_num = 2;
        master_task a{run, "a"};
        // Mimics a resumed task: 4000 walks in stratum 0, with sums and draw count to match.
        if (resumed > 0) {
            a->resumed_caps.net.stratum_walks = {resumed, 0};
            a->resumed_caps.net.walks = resumed;
            a->resumed_caps.net.sums[&a.master][0] = {static_cast<double>(resumed),
                                                      2.0 * static_cast<double>(resumed)};
            a->resumed_gtried = resumed;
        }
        walker_log log;
        const gauss_block* start = a.start();
        const wire_block* end = a.master.blocks.front();
        a->build_walker = scripted(
            [start, end](Sea::Random& rng, std::vector<walk_finish_info>& out) {
                // Each walk records one finish whose weight uses the walker's first random draw,
                // so log.first_draws shows how each walker was seeded.
                out.push_back(record(start, end, 0.5 + rng()));
            },
            log);
        captured_channels quiet;
        a->execute();
        return std::set<std::uint32_t>(log.first_draws.begin(), log.first_draws.end());
    };
    std::set<std::uint32_t> const fresh = first_draws(0);
    std::set<std::uint32_t> const resumed = first_draws(4000);
    ASSERT_EQ(fresh.size(), 2u);
    ASSERT_EQ(resumed.size(), 2u);
    // No first draw of the resumed run may repeat one from the fresh run, so resumed walks add new
    // samples.
    for (std::uint32_t d : resumed) EXPECT_EQ(fresh.count(d), 0u);
}

}  // namespace
}  // namespace tolvar
