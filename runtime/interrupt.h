// Ctrl+C inside one long native call.
//
// The evaluator polls os::interrupt_flag between expressions, but a native working through one
// huge value (sorting, searching, molding, scanning text, comparing, printing) does not come
// back to it before it is done. Such a native runs that work under `stoppable`, and the loops
// of the work count their steps with `step` (a global counter: one increment, and one load of
// the flag every 65536 steps) or `step_at` (the loop's own counter), or call `check` where
// each step is long already. When the flag
// is up, the halt starts as the evaluator starts it (stack::raise_interrupt) and the C++
// exception `Stopped` unwinds the work to its `stoppable`, which gives false: the native then
// returns at once, and the pending exit carries the halt to the console.
//
// Invariants:
// - `Stopped` is thrown only from the C++ frames of the native that armed the work: a check
//   made while Kov code called from the work runs (a comparator, a callback: a deeper call
//   frame) does nothing, and the evaluator stops that code as usual; so does a check in code
//   no native armed. `Stopped` never crosses the evaluator, and the code it crosses need only
//   be as safe against unwinding as code that may raise a kov::Error.
// - When no catch frame can take the halt (the console's own code between commands), nothing
//   stops and the interrupt stays pending.
//
// Moving memory: nothing here allocates.
#pragma once
#include <cstdint>

#include "runtime/platform/os.h"
#include "runtime/stack.h"

namespace kov::interrupt {

// The work was stopped for Ctrl+C; the halt is pending.
struct Stopped {};

// Steps between two looks at the flag.
constexpr uint32_t period = 0x10000;
extern uint32_t steps;

// Throws Stopped when the running native armed its work and a catch frame takes the halt.
[[gnu::cold, gnu::noinline]] void stop_if_armed();

inline void check() {
    if (os::interrupt_flag) [[unlikely]] stop_if_armed();
}
inline void step() {
    if (++steps % period == 0) [[unlikely]] check();
}
// n steps at once: one step of the caller's loop whose work grows with its size (two long
// texts compared), so that a loop over a few huge values looks at the flag as often as one
// over many small ones.
inline void steps_by(uint32_t n) {
    uint32_t before = steps;
    steps += n;
    if (n >= period || before % period + n >= period) [[unlikely]] check();
}
// For a hot loop whose own counter moves by one at each step: no global count to keep.
inline void step_at(uint64_t counter) {
    if (counter % period == 0) [[unlikely]] check();
}

// The call depth of the native whose work is armed; none_armed when no work is.
constexpr uint32_t none_armed = ~0u;
extern uint32_t armed_depth;

// Arms the checks for the native running now, for its lifetime (nests). Inline: small natives
// that may run long on a huge value (find in a short block) are called in hot loops too.
class Armed {
public:
    Armed() : outer_(armed_depth) { armed_depth = stack::depth(); }
    ~Armed() { armed_depth = outer_; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;

private:
    uint32_t outer_;
};

// Runs the work; false when Ctrl+C stopped it (the halt is then pending: the caller returns
// without using what the work left behind).
template <class Work>
bool stoppable(Work&& work) {
    Armed armed;
    try {
        work();
        return true;
    } catch (const Stopped&) {
        return false;
    }
}

}  // namespace kov::interrupt
