#include "runtime/interpreter/function_entries.h"

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/unit_types.h"
#include "runtime/interpreter/compiled/code_cache.h"
#include "runtime/words.h"

namespace kov::interp::entries {

uint64_t empty_serial = 0;

bool empty_q(const Cell& data, Cell& result) {
    if (cell::is(data, T_none)) {
        logic::make_at(result, true);
        return true;
    }
    // length? as its action entry takes it: the implementation of the value's datatype, on a
    // copy (a series' index past its tail is clipped in the cell it is given).
    auto length = actions::lookup<actions::slot::length_q>(cell::type(data));
    if (!length) return false;
    Cell copy = data;
    const Cell* n = length(&copy);
    // A negative length is none to `length?`, which `zero?` refuses: the body's error.
    if (!n || !cell::is(*n, T_integer) || integer::get(*n) < 0) return false;
    logic::make_at(result, integer::get(*n) == 0);
    return true;
}

void mark() {
    const Cell* held = words::global_value(words::symbols::empty_q);
    if (!held || !cell::is(*held, T_function) || !function::compiled_q(*held)) return;
    Cell fn = *held;
    Cell body = function::body(fn);  // takes a pending body: allocates
    if (!cell::is(body, T_block)) return;
    // The form whatever changes the body's cells drops; its serial tells it from a later one.
    code_cache::token(series::node_of(body), empty_serial);
    // The flag changes the bits of a callable held by a global word: compiled code that
    // trusts the word finds it again.
    Cell* slot = const_cast<Cell*>(words::global_value(words::symbols::empty_q));
    slot->header |= function::flag_entry;
    ++context::callables_epoch;
}

}  // namespace kov::interp::entries
