/*
 * Builds routine! values and runs them. make_from checks a `[spec entry-name data]` block, finds
 * the entry word's index, and resolves the data. make builds a function whose body block holds
 * only a note string, retypes it to routine!, and stores the index and data in its extra cells 2
 * and 4. call and call_below_arguments read those two cells back, look up the registered entry and
 * run it with the data.
 */
#include "runtime/interpreter/routines.h"

#include <cstring>

#include "runtime/cells.h"
#include "runtime/collector.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unit_types.h"
#include "runtime/datatypes/word.h"
#include "runtime/error.h"
#include "runtime/series_buffer.h"
#include "runtime/stack.h"

namespace kov::routines {

namespace {

Entry table[count + 1];  // entry 0 is never used

// Slot 0 pads the list, so each word sits at the index its row gets in index::Index, where none_
// takes 0.
constexpr const char* words[count + 1] = {
    "",
#define ROUTINE(word, ident, family) word,
#include "runtime/defs/routines.def"
#undef ROUTINE
};

inline Cell* more_of(const Cell& r) { return cells::of(function::more_of(r)); }

}  // namespace

void register_entry(uint32_t index, Entry entry) { table[index] = entry; }

// The word need not be NUL-terminated, so the lengths are compared before the bytes; the first
// matching row wins, and 0 means no row has the word.
uint32_t find(const char* word, uint32_t length) {
    for (uint32_t i = 1; i <= count; ++i)
        if (std::strlen(words[i]) == length && std::memcmp(words[i], word, length) == 0) return i;
    return 0;
}

// Index 0 and unregistered indexes give the zero-initialised null slot, so callers fire
// internal_routines for them.
Entry entry(uint32_t index) { return index <= count ? table[index] : nullptr; }

Cell* make(const Cell& spec, uint32_t index, const Cell& data) {
    Cell d = data;
    // Each value is rooted before the next allocation (string::push, alloc_cells, make_at), which
    // may run the collector.
    collector::Root keep(d);
    // The body is a note for reflection: the routine's work is done by the runtime.
    Cell* body = string::push(32, 1);
    string::concatenate_literal(*body, "built into the runtime");
    Cell note = *body;
    collector::Root keep_note(note);
    memory::Node block = memory::alloc_cells(1);
    Cell b{T_block, 0, block, 0};
    collector::Root keep_b(b);
    *series::append_cell(block) = note;
    Cell* fn = function::make_at(spec, &b, 0, 0, 0);
    cell::set_type(*fn, T_routine);
    *context::self_cell(function::context_of(*fn)) = *fn;
    Cell* more = more_of(*fn);
    // index_of and data_of read these same two cells.
    more[2] = integer::make(static_cast<int32_t>(index));
    more[4] = d;
    return fn;
}

bool allow_make = false;

Cell* make_from(const Cell& definition) {
    if (!allow_make) error::fire(err::internal_routines);
    if (!cell::is(definition, T_block)) error::fire(err::script_bad_func_def, definition);
    memory::Node n = series::node_of(definition);
    uint32_t first = series::position_of(definition);
    uint32_t count = cells::count(n);
    if (count < first + 2 || !cell::is(cells::at(n, first), T_block) || !cell::is(cells::at(n, first + 1), T_word))
        error::fire(err::script_bad_func_def, definition);
    symbol::Spelling sp = symbol::spelling(word::symbol_of(cells::at(n, first + 1)));
    uint32_t index = find(reinterpret_cast<const char*>(sp.bytes), sp.length);
    if (!index) error::fire(err::internal_routines, Cell(cells::at(n, first + 1)));
    Cell data = none::value;
    if (count > first + 2) {
        data = cells::at(n, first + 2);
        // A word's data is its current value; a lit-word keeps the word itself, so `'name` stays
        // an unevaluated word.
        if (cell::is(data, T_word)) data = *context::get(data);
        else if (cell::is(data, T_lit_word)) cell::set_type(data, T_word);
    }
    collector::Root keep(data);
    Cell spec = cells::at(n, first);
    return make(spec, index, data);
}

uint32_t index_of(const Cell& routine) {
    const Cell& i = more_of(routine)[2];
    // Anything but an integer! here gives 0, which entry() turns into null.
    return cell::is(i, T_integer) ? static_cast<uint32_t>(integer::get(i)) : 0;
}

const Cell& data_of(const Cell& routine) { return more_of(routine)[4]; }

void call(const Cell& routine, const int32_t* refinements) {
    Entry e = entry(index_of(routine));
    if (!e) error::fire(err::internal_routines);
    Cell data = data_of(routine);
    Args args(refinements);
    e(args, data);
}

void call_below_arguments(Args& args) {
    // A call puts the value it calls in the cell just below the argument base.
    const Cell& routine = stack::values.args[-1];
    Entry e = entry(index_of(routine));
    if (!e) error::fire(err::internal_routines);
    Cell data = data_of(routine);
    e(args, data);
}

}  // namespace kov::routines
