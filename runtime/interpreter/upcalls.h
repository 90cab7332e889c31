// The one way up: what the layers below the evaluator (the datatypes and the value stack they
// stand on) ask of it. The rest of runtime/interpreter/ stands above them, and they include
// nothing of it but this header (scripts/evaluator-includes checks it). Each entry is a call up
// into evaluation or a fact that only the evaluator keeps:
//
// - where evaluation stands (`current`, `current_depth`, `current_cell`): the "near" and the
//   "where" of an error report, and the origin of a throw (error.cpp, stack.cpp);
// - running a block (`eval_block`): the spec block of `make object!` and of a user error
//   (object.cpp, error.cpp);
// - calling a function from C++ (`apply_function`, `apply_slots`): sort comparators, an
//   object's change hooks, `face?` for `to image!`, the actors of a port and the URL parser
//   (block.cpp, string_actions.cpp, vector.cpp, object.cpp, image.cpp, port.cpp, url.cpp),
//   each callback with its category (`Callback`);
// - the call protocol's view of a function being made (`keep_spec_quietly`, `spec_fits`):
//   its fetch spec built before its first call, a native's spec held against its model
//   (object.cpp, function.cpp);
// - the compiled forms' invalidation (`code_cache::changed`): whatever changes a block's cells
//   drops its form (series.cpp's change report, context.cpp's binding);
// - the native and routine tables (`natives::capacity`, `routines::make_from`,
//   `routines::allow_make`): making native! and routine! values (function.cpp).
//
// The declarations live here once; interp.h, code_cache.h, natives.h and routines.h include
// this header, so the evaluator's own files and the library find them where they always did.
//
// Moving memory: eval_block, apply_function and apply_slots run Kov code, and
// keep_spec_quietly, spec_fits and routines::make_from allocate: each may move any series.
// The rest allocate nothing in the collected heap.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/memory.h"

namespace kov::interp {

// The user's code being evaluated, its index at the current expression ("near" of error
// reports), and the call-frame depth it runs at. The bodies of the system's own functions
// (system_code blocks) leave both alone, so that errors are reported where the user's code
// called into the system.
extern Cell current;
extern uint32_t current_depth;
// The cell that starts the current expression, or null when there is none.
const Cell* current_cell();

// Evaluates the block from its index; its last value (unset! for an empty block) goes into the
// caller's argument-base cell (keep_last) or is left as the caller's next value on the stack.
void eval_block(const Cell& block, bool keep_last);

// The kinds of callback the runtime calls user code back for, each a bit of
// system/state/callbacks/bits: while a trace runs, a callback whose bit is clear there runs
// untraced (its errors apart), so that a trace shows the code it was asked to show and not the
// hooks and comparators that code sets off. none: a call that is no callback, traced as any.
enum class Callback : uint32_t { none = 0, lexer = 1, parse = 2, sort = 4, change = 8, deep = 16, port = 32 };

// Calls a function value from C++ with the given arguments (a comparator, a hook): pushes a
// call frame, the arguments, unused refinements and locals, runs it, and gives its result
// (copied out). A pending exit that does not stop at the function is left pending. The call
// frame is labelled with the word `name` when given (a callback's internal name); `kind` is
// the callback's category.
Cell apply_function(const Cell& fn, const Cell* args, uint32_t count, const Cell* name = nullptr,
                    Callback kind = Callback::none);

// Calls a function! from C++ with its first `count` slots given in spec order (arguments,
// refinements as logic! values, refinement arguments), whatever kind each slot is; the slots
// after them (and the locals) are filled as for unused refinements. The frame is labelled
// with `name`. Used where a caller fills a function's refinements itself (port actors).
Cell apply_slots(const Cell& fn, const Cell* slots, uint32_t count, const Cell* name, Callback kind = Callback::none);

// keep_spec (interp.h) where building the spec raises nothing; else the spec is left to the
// first call (whose error the caller of this does not meet).
void keep_spec_quietly(const Cell& fn);

// Whether the spec of a native! or action! value fits its model's (the value its number was
// given by the boot definitions): the same arguments and refinements in the same places, no
// argument taking a type the model's does not.
bool spec_fits(const Cell& made, const Cell& model);

}  // namespace kov::interp

namespace kov::code_cache {

// Drops the form of a block whose cells are about to change (or have changed).
void drop(memory::Node code);
inline void changed(memory::Node code) {
    if (memory::buffer(code)->flags & memory::has_form) drop(code);
}

}  // namespace kov::code_cache

namespace kov::natives {

// The native table's size: a native! value's number is 1 to capacity.
constexpr uint32_t capacity = 120;

}  // namespace kov::natives

namespace kov::routines {

// `make routine! [spec entry-name data]`: a routine of a registered entry. The data is a
// datatype word (looked up now) or a lit-word (kept as a word). Routines are the runtime's
// own: outside start-up (`allow_make` false) this raises internal/routines.
Cell* make_from(const Cell& definition);
extern bool allow_make;

}  // namespace kov::routines
