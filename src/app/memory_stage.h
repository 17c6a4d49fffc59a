#pragma once
// What the run is building, named when memory runs out. A large layout can
// need more memory than the machine has at any step; the run then ends with
// an error that says at which step, rather than with an abort. The texts are
// kept in fixed storage, so that the report needs no memory of its own.

namespace tolvar::memory_stage {

// The step the main thread is at, as the end of "out of memory while ...":
// `what`, then a blank and `name` when `name` is not empty. Texts longer than
// the storage are cut.
void set(const char* what, const char* name = "");

// A step of one master's work that ran out of memory, on any thread; the
// first one noted is the one reported, and it wins over the main thread's
// step.
void note_failure(const char* what, const char* name);

// The step to report: the first failure noted, else the main thread's step,
// else "starting the run". Valid until the next call of this file.
const char* text();

// Forgets both; for a process that runs several times (tests).
void reset();

}  // namespace tolvar::memory_stage
