// A C++ entry for a hot boot function: `empty?`, which compiled code calls more than any other
// boot function (`either empty? t [...] [...]`, `not empty? queue`), is answered here with the
// value its body gives, instead of running the body. Its Kov body stays the reference: the
// walker always runs the body, and every Kov test file runs both ways with whole outputs
// compared.
//
// The boot's `empty?` carries the function_entry header flag, set once start-up is done (mark),
// so that a copy of the value (`:empty?`) keeps it and any other function, one made from the
// same spec and body included, has none. The entry answers only while the body is the one
// start-up left: mark gives the body block a form, which whatever changes the block's cells
// drops (a body changed through `body-of` runs as changed).
//
// Moving memory: mark allocates (the body's copy and its form); empty_q allocates nothing.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/datatypes/function.h"

namespace kov::interp::entries {

inline bool entry_q(const Cell& fn) { return cell::is(fn, T_function) && (fn.header & function::flag_entry) != 0; }

// The serial of the form mark gave the body of the boot's `empty?` (0: none). No other form
// has it, the body's block renumbered by the collector included, and the body's form is found
// through the function at each epoch.
extern uint64_t empty_serial;

// `empty?` of data (a value of a type its spec takes), into result: true for none, else
// whether its length is zero, as `zero? length? data` gives it. false, having done nothing,
// where only the body may answer.
bool empty_q(const Cell& data, Cell& result);

// Sets the flag on the value of the global word `empty?` where it is the boot's function, and
// gives its body a form. Called once, after start-up, before any user code.
void mark();

}  // namespace kov::interp::entries
