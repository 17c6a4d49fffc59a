/*
 * Holds two fixed texts under one spin lock: the main thread's current step and the first failed
 * step, each written with snprintf, which cuts an over-long text at 511 characters. text() reports
 * the failure first, then the current step.
 */
#include "app/memory_stage.h"

#include <cstdio>

#include "support/spin_lock.h"

namespace tolvar::memory_stage {

namespace {

struct stage_texts {
    char current[512] = {};
    char failed[512] = {};
    sea::spin_lock lock;
};

constinit stage_texts texts;

void put(char (&into)[512], const char* what, const char* name) {
    if (name != nullptr && *name != '\0')
        std::snprintf(into, sizeof into, "%s %s", what, name);
    else
        std::snprintf(into, sizeof into, "%s", what);
}

}  // namespace

void set(const char* what, const char* name) {
    sea::spin_guard guard(texts.lock);
    put(texts.current, what, name);
}

void note_failure(const char* what, const char* name) {
    sea::spin_guard guard(texts.lock);
    // Only an empty slot is written, so a later failure never replaces the first.
    if (texts.failed[0] == '\0') put(texts.failed, what, name);
}

const char* text() {
    sea::spin_guard guard(texts.lock);
    if (texts.failed[0] != '\0') return texts.failed;
    if (texts.current[0] != '\0') return texts.current;
    return "starting the run";
}

void reset() {
    sea::spin_guard guard(texts.lock);
    texts.current[0] = '\0';
    texts.failed[0] = '\0';
}

}  // namespace tolvar::memory_stage
