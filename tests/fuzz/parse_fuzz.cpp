// libFuzzer target for the parse dialect: its bytes become an input and rules (parse_program.h),
// whose parens change the input and the rules while they are matched and parse again from
// inside. The program runs twice in this process, walker-only and compiled, from the same
// global words; both runs must end (an error is an ending) and give the same text: the result
// or the error molded whole, and the words the program works on. A difference aborts with the
// program and both texts. A run stopped by the watchdog counts for nothing.
//
// Build: the `fuzz` preset (tests/fuzz/CMakeLists.txt), then
//   build/fuzz/tests/fuzz/parse_fuzz -max_total_time=60
// KOV_FUZZ_SHOW=1 prints each program and its text to standard error.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/fuzz/parse_program.h"
#include "tests/fuzz/twin_runs.h"

namespace {

using namespace kov;

fuzz::Watchdog* watchdog = nullptr;
bool show = false;

void set_up() {
    // Rules that insert into the input at every step grow it without end, to the frame limit.
    show = fuzz::boot_twin_target();
    std::string text = "set [" + std::string(fuzz::parse_words) + "] none fuzz-result: none fuzz-out: none "
                       "fuzz-run: func [code [block!] /local result] ["
                       "  set/any 'result catch/name [try/all [do code]] 'console"
                       "  rejoin ["
                       "    either error? :result [mold/flat/part :result 1000] [any [attempt [mold/flat/part :result 1000] \"?\"]]"
                       "    \" | \" mold/flat/part reduce [:fuzz-result :s :n :w1 :w2 :o :p :r :t] 4000"
                       "  ]"
                       "]";
    boot::evaluate(text.c_str());
    fuzz::save_globals();
    // A rule that grows its input as fast as it matches runs until interrupted: a quarter of a
    // second is enough for any other program, and leaves the fuzzer four times the runs.
    watchdog = new fuzz::Watchdog("parse", 250);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (set_up(), true);
    (void)ready;
    // A program's literals may make words after the save: those keep their values.
    fuzz::compare_modes(fuzz::TwinTarget{watchdog, fuzz::restore_globals}, fuzz::ParseMaker(data, size).make(), show);
    return 0;
}
