#pragma once
// The breakpoint-resume document: the raw walk statistics of every master of
// a run, kept in a JSON file in the working directory (the input's file name
// followed by ".bkt") so that a later run of the same input continues from
// them. The document is keyed by the MD5 digest of the input's bytes and by
// the walk settings that give the sums their meaning; a document made for
// another input or other settings is not resumed.
//
// The file is read once, before any task, and checked whole: it is input
// that may have been damaged or edited, and any entry that is not what this
// program writes sets the whole document aside with one warning naming the
// file, so that nothing of it reaches a result. The new document is written
// once, at the end of the run, under a temporary name in the same directory
// and renamed over the old one, so an interrupted write loses nothing.

#include <json/value.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "extraction/cap_manager.h"
#include "extraction/resume_options.h"

namespace tolvar {

class circuit_layout;
class extraction_task;

class breakpoint_resume {
public:
    // One stored key of a master's net or block accumulator, checked.
    struct entry {
        std::string source;       // "src_net" or "src_block"
        std::string destination;  // "dest_net" or "dest_block"; empty: no net or block
        std::int64_t hops = 0;
        std::int64_t gtried = 0;
        double sumpdf = 0;
        // The normaliser's sums over the task's groups of walks; their first
        // moments are `gtried` and `sumpdf`.
        normaliser_sums start{};
        int strata = 1;
        std::array<std::int64_t, max_strata> stratum_walks{0, 0};
        strata_sums sums{};
    };
    struct master_entries {
        std::vector<entry> nets;
        std::vector<entry> blocks;
    };

    // The input path's last component followed by ".bkt": a/case.cap3d gives
    // case.cap3d.bkt.
    static std::string file_name(const std::string& input_path);
    // The settings that give stored sums their meaning, as the document
    // stores them.
    static Json::Value walk_settings(const resume_options& o);
    // Checks a parsed document for `digest` and `settings`. True when it can
    // be resumed, with its masters in `masters`; false with the reason in
    // `why`, which stays empty when the document simply belongs to another
    // input.
    static bool check(const Json::Value& root, const std::string& digest, const Json::Value& settings,
                      std::unordered_map<std::string, master_entries>& masters, std::string& why);

    // Names the file, digests the input and reads the old document. Nothing
    // unless the run asks for breakpoint resume.
    void initialize(const resume_options& o);
    // Pours a master's stored statistics into the task's resumed ones.
    // Tasks may call it side by side: it only reads the checked document.
    void load(extraction_task& task, const wire_net* master, const circuit_layout& layout) const;
    // Records the task's statistics, resumed ones included, in the new
    // document. Called under the run's lock.
    void update(const extraction_task& task, const wire_net* master);
    // Sets the run totals and writes the new document. False when it could
    // not be written; the old file is then left as it was.
    bool write(long long walks, long long hops, double accuracy);

    bool enabled = false;
    std::string pre_results_file;
    // The new document, built during the run.
    Json::Value pre_results;
    // The old document's masters, once checked; only with `have_pre`.
    std::unordered_map<std::string, master_entries> stored;
    bool have_pre = false;

private:
    // Names to nets and blocks of the layout, the last of a name winning;
    // built by the first `load`.
    mutable std::once_flag names_built;
    mutable std::unordered_map<std::string, const wire_net*> nets_by_name;
    mutable std::unordered_map<std::string, const wire_block*> blocks_by_name;
};

}  // namespace tolvar
