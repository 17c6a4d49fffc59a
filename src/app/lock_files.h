#pragma once
// The locks a run takes on the files it writes, and the refusal of a path
// that no lock could guard.

#include <string>

namespace tolvar::run_files {

// Two runs must never write one file at once: the later one would truncate
// the earlier one's log, or one result would replace the other. Before a
// run writes a file it takes that file's lock: "<final target>.tolvar-lock"
// beside it, held with flock(2) and removed when released, and, where the
// file exists, a flock(2) on the file itself through a descriptor of its
// own, which every name of the file meets (a second hard link) and which
// needs no new file in its folder (a folder of mode 555).
// A lock file is an empty file the run makes itself (O_EXCL): only such a
// file is ever removed as a lock.
enum class hold { taken, busy, not_needed, refused, holds_data, none };
// Tries the lock of `path` without waiting. `taken` gives the lock's name in
// `name` (the handle to release it, whether the lock file or only the file
// itself is held); `busy` means another process holds either; `not_needed`
// is given for a special name, a file that is no regular one (a device, a
// pipe), a lock this process holds already, and a file not made yet in a
// directory where no lock file can be made (writing there fails on its
// own). `refused`, with the lock's name, is a lock name taken by something
// no run makes, a symbolic link above all: it is never followed, as it would
// make the run create or change a file elsewhere. `holds_data` is a regular
// file of that name that no run holds and that is not empty: someone's data,
// left alone. An empty one that no run holds is the lock of a run that ended
// without removing it: it is removed and a fresh lock made, or, where it
// cannot be removed (another user's), held as it is, through a descriptor
// for reading where it may not be written. `none`: no lock at all can be
// had (a file system without locks, another user's lock file that this user
// may not open), so nothing keeps a second run off.
hold try_lock(std::string const& path, std::string& name);
// Whether the file `path` reaches is named like a lock ("<file>.tolvar-lock"),
// which its run would remove when it ends, whether the run is this one or
// another.
bool named_like_lock(std::string const& path);
// `try_lock`, with `busy`, `refused` and `holds_data` thrown as
// sea::fatal_error naming `path` and the option that gave it, as is a path
// named like a lock or like a temporary file; `none` gives a warning. The
// lock's name, or an empty text when none is held. A name too long to take
// the lock's suffix, or with `staged` a temporary file's, within the
// system's limits of a file name and of a path is refused so too: without
// its lock two runs could write the file at once.
std::string lock_for_writing(std::string const& path, const char* option, bool staged);
// Releases a lock taken here: its file goes first (only one the run made),
// then the holds, so that a run waiting on the old file sees it gone and
// takes a fresh one. A file put under that name meanwhile by someone else
// stays.
void unlock(std::string const& name);

}  // namespace tolvar::run_files
