// libFuzzer target for the two execution modes: its bytes become a small Kov program
// (modes_program.h), which runs twice in this process, walker-only (`interp::walker_only`) and
// with compiled execution, each time from the same global words. The two runs must give the
// same text: the program's result molded, or its error molded whole (id, arguments, near,
// where, stack), the words it works on, and the error of each statement that failed. A difference aborts with the program and both
// texts. A run stopped by the watchdog (a second) counts for nothing: where an interrupt lands
// depends on the speed of the mode.
//
// Half the programs run compiled with every form dropped at every collection, as
// KOV_EVICT_FORMS=1 does (the parity of the bytes' sum decides, so that one changed byte moves
// an input to the other half): there compiled code meets its forms gone under it, at the
// collection at the bottom of a recursion (modes_program.h) while the levels above are
// half-way through their bodies. The other half keep their forms across collections, where the
// marking of forms' calls and the sweep of dead blocks' forms are at work; evicting always would
// never reach them.
//
// Build: the `fuzz` preset (tests/fuzz/CMakeLists.txt), then
//   build/fuzz/tests/fuzz/modes_fuzz -max_total_time=60 tests/fuzz/seeds/modes
// or with K processes, going on past a difference and keeping every one in crashes/:
//   modes_fuzz -fork=K -ignore_crashes=1 -artifact_prefix=crashes/ -max_total_time=600 corpus seeds
// KOV_FUZZ_SHOW=1 prints each program and its text to standard error (with one input file
// given, to see what a seed or a crash holds).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/datatypes/context.h"
#include "runtime/memory.h"
#include "tests/fuzz/modes_program.h"
#include "tests/fuzz/twin_runs.h"

namespace {

using namespace kov;

using fuzz::save_globals;

// A program uses only the words made before the save, so the context has not grown.
void restore_globals() {
    if (memory::buffer(context::global_values)->used() / sizeof(Cell) != fuzz::saved_count) std::abort();
    fuzz::restore_globals();
}

// The run's watchdog: fuzz-run has a catch named console around the program.
fuzz::Watchdog* watchdog = nullptr;

bool show = false;

void set_up() {
    // Code that rewrites itself can double a block again and again in one run (a change whose
    // value became the block itself): such a program meets the frame limit's no-memory, and
    // fuzz-step then gives it fresh code blocks.
    show = fuzz::boot_twin_target();
    // The report of a run: the result, or the error whole, then the words programs change.
    std::string text = "set [" + std::string(fuzz::program_words) + "] none " +
                       "fuzz-out: none fuzz-log: none "
                       "fuzz-trace: func [code [block!] /local log r] ["
                       "  log: copy []"
                       "  set/any 'r do/trace code func [event code offset value ref frame] [append log event]"
                       "  append fuzz-log mold/flat/part log 2000"
                       "  :r"
                       "] "
                       "fuzz-step: func [code [block!] /local r] ["
                       "  if error? set/any 'r try/all [do code] ["
                       "    append fuzz-log mold/flat/part :r 1000"
                       "    if r/id = 'no-memory [p: copy [] q: copy [] recycle]"
                       "  ]"
                       "] "
                       "fuzz-run: func [code [block!] /local result] ["
                       "  fuzz-log: copy []"
                       "  set/any 'result catch/name [try/all [do code]] 'console"
                       "  rejoin ["
                       "    either error? :result [mold/flat/part :result 1000] [any [attempt [mold/flat/part :result 1000] \"?\"]]"
                       "    \" | \" mold/flat/part reduce [:a :b :c :o :p :q :m :r] 4000"
                       "    \" | \" mold/flat fuzz-log"
                       "  ]"
                       "]";
    boot::evaluate(text.c_str());
    save_globals();
    watchdog = new fuzz::Watchdog("run");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (set_up(), true);
    (void)ready;
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) sum += data[i];
    fuzz::compare_modes(fuzz::TwinTarget{watchdog, restore_globals}, fuzz::ProgramMaker(data, size).make(), show,
                        sum & 1);
    return 0;
}
