#pragma once
// The temporary files of runs that ended without removing them (SIGKILL, a
// power loss): the names that mark one, and their removal once the process
// that made them no longer lives.

#include <string>
#include <vector>

namespace tolvar::run_files {

// Whether the file `path` reaches is named like a temporary file of a run
// ("<file>.tolvar-<pid>.tmp" or "<file>.tolvar-<pid>-<n>.tmp"), which a later
// run removes once the process of that id has ended.
bool named_like_stage(std::string const& path);
// Removes the temporary files "<path>.tolvar-<pid>.tmp" and
// "<path>.tolvar-<pid>-<n>.tmp" beside `path` whose process no longer lives,
// except any that is one of `own` (the files the run reads or writes, by
// device and inode, so under any name); the number of files removed.
int remove_dead_stages(std::string const& path, std::vector<std::string> const& own = {});

}  // namespace tolvar::run_files
