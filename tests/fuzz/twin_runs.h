// What the fuzz targets that run a generated program in both ways share (modes, parse): the
// program runs walker-only and compiled, each time from the same global words, through the
// target's `fuzz-run`, which must leave its report, a string, in `fuzz-out`; the two reports
// must be the same text, else the target aborts with the program and both texts. A run the
// watchdog interrupted counts for nothing: where an interrupt lands depends on the speed of the
// mode. The compiled run may drop every form at every collection (`evict`), as KOV_EVICT_FORMS
// does: otherwise forms go in the middle of a run only by chance (past their budget after many
// runs, at a collection that may evacuate), and an input that showed a fault so shows nothing
// when it runs alone.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "boot/loader.h"
#include "boot/start.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/word.h"
#include "runtime/error.h"
#include "runtime/interpreter/compiled/code_cache.h"
#include "runtime/interpreter/interp.h"
#include "runtime/memory.h"
#include "runtime/platform/os.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"
#include "tests/fuzz/boot_harness.h"

namespace kov::fuzz {

// The set-up both targets begin with: the program booted, its output thrown away, and a frame
// limit that a program growing a series without end meets as no-memory, as it would on a small
// machine, long before the fuzzer's own memory limit would end the process. Gives whether
// KOV_FUZZ_SHOW asks for each program and its text on standard error.
inline bool boot_twin_target() {
    const char* s = std::getenv("KOV_FUZZ_SHOW");
    quiet_output();
    boot_program();
    memory::set_frame_limit(uint64_t(48) << 20);
    return s && *s && *s != '0';
}

// The characters of a string value, as UTF-8.
inline std::string utf8_of(const Cell& s) {
    std::string out;
    memory::Buffer* b = memory::buffer(s.w2);
    uint32_t unit = b->unit();
    uint32_t n = b->used() / unit;
    for (uint32_t i = s.w1; i < n; ++i) {
        uint8_t bytes[4];
        int32_t k = unicode::encode_utf8(unicode::char_at(b->head_ptr() + i * unit, unit), bytes);
        out.append(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(k));
    }
    return out;
}

struct Outcome {
    std::string text;
    bool interrupted = false;
};

// What a twin run needs of its target: the watchdog its set-up made, and how the globals are
// put back before each run.
struct TwinTarget {
    Watchdog* watchdog;
    void (*restore)();
};

inline Outcome run_here(const TwinTarget& target, const std::string& program, bool walker, bool evict) {
    Outcome result;
    interp::walker_only = walker;
    code_cache::set_evict_always(evict);
    os::clear_interrupt();
    target.watchdog->start(program);
    uint32_t depth = stack::depth();
    Cell* top = stack::values.top;
    Cell* args = stack::values.args;
    try {
        target.restore();
        boot::evaluate(("fuzz-out: fuzz-run [\n" + program + "]").c_str());
        Cell out = *context::get(word::load("fuzz-out"));
        result.text = cell::is(out, T_string) ? utf8_of(out) : "no report";
    } catch (const Error& e) {
        // Only a program that broke the report itself gets here: an interrupt ends at the catch.
        stack::unroll_to(depth, top, args);
        result.text = std::string("escaped: ") + err::category_words[err::defs[e.id].category] + "/" +
                      err::defs[e.id].word;
    }
    result.interrupted = target.watchdog->stop();
    code_cache::set_evict_always(false);
    os::clear_interrupt();
    if (stack::exiting()) stack::pending = stack::Pending{};
    if (stack::depth() != depth) std::abort();  // the run's frames were not all popped
    return result;
}

// Each run gets a stack as large as kov's own: the stack-overflow error then comes from the
// frame limit, at the same depth in both modes, as it does in kov, rather than from the
// fuzzer's small stack, where the depth reached depends on each mode's native frames.
inline Outcome run(const TwinTarget& target, const std::string& program, bool walker, bool evict) {
    struct Job {
        const TwinTarget* target;
        const std::string* program;
        bool walker;
        bool evict;
        Outcome out;
    } job{&target, &program, walker, evict, {}};
    os::run_on_large_stack(
        boot::stack_size,
        [](void* arg) {
            Job* j = static_cast<Job*>(arg);
            os::note_stack_bounds(boot::stack_reserve);
            j->out = run_here(*j->target, *j->program, j->walker, j->evict);
            return 0;
        },
        &job);
    os::note_stack_bounds(2 << 20);
    return job.out;
}

// Runs the program both ways and aborts where their texts differ. show: the program and its
// compiled text to standard error. evict: the compiled run drops every form at every
// collection.
inline void compare_modes(const TwinTarget& target, const std::string& program, bool show, bool evict = false) {
    bool mode = interp::walker_only;
    Outcome walked = run(target, program, true, false);
    Outcome compiled = run(target, program, false, evict);
    interp::walker_only = mode;
    if (show) std::fprintf(stderr, "%s=> %s%s\n", program.c_str(), compiled.text.c_str(), evict ? " (evicting)" : "");
    if (walked.interrupted || compiled.interrupted) return;
    // Near the frame limit, whether a run meets no-memory depends on when collections ran and
    // on how the frames lie (the second run starts among the first one's garbage), which the
    // two modes need not share: such a pair is not compared.
    if (walked.text.find("no-memory") != std::string::npos || compiled.text.find("no-memory") != std::string::npos)
        return;
    if (walked.text != compiled.text) {
        std::fprintf(stderr, "modes differ on this program:\n%s\nwalker-only: %s\ncompiled:    %s\n%s", program.c_str(),
                     walked.text.c_str(), compiled.text.c_str(),
                     evict ? "The compiled run dropped every form at every collection (KOV_EVICT_FORMS=1).\n" : "");
        std::abort();
    }
}

}  // namespace kov::fuzz
