// What every runner of compiled forms reads the walker's way: a word's slot by how it was
// compiled (a global word's, the running function's, a heap context's, any other through its
// binding), a callable a node trusts while the callables epoch stays, an object's field and a
// block's element through their paths, an operand's value, and the look-ahead for an operator
// after an expression. Each read checks what the walker would check and reads nothing else.
//
// Moving memory: nothing here allocates or runs code; every pointer given is valid until the
// next allocation or run of code.
#pragma once
#include <cstdint>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/vector.h"
#include "runtime/interpreter/compiled/tree.h"

namespace kov::interp {

// ---- reading ---------------------------------------------------------------------------------------

// The slot context::set's own fast paths store a word's value into: a global word's, or a local
// of the running function; null for any other context, whose set is the walker's.
[[gnu::always_inline]] inline Cell* direct_slot(const Cell& word) {
    return word::context_of(word) == context::global_node ? context::global_slot(word) : context::running_slot(word);
}

// A value the walker pushes for a word as it stands: not a function (it would be called), an
// operator (an error) or unset! (an error).
[[gnu::always_inline]] inline bool plain_value(const Cell& v) {
    uint32_t t = cell::type(v);
    return !in(t, ANY_FUNCTION) && t != T_unset;
}

// Whether a value is of a type the argument takes. The type byte is read modulo 64, one bit
// test: every datatype id is below max_types, and the one marker byte above them (a partial
// text's) falls on a bit past them, which no mask holds.
static_assert(actions::max_types <= 64 && (actions::partial_string_type & 63) >= actions::max_types,
              "an argument's type mask holds every datatype id, and no marker's bit");
[[gnu::always_inline]] inline bool takes(const Arg& a, const Cell& v) {
    return (a.types >> (cell::type(v) & 63)) & 1;
}

// A word compiled as global: its slot at its index (Src).
[[gnu::always_inline]] inline Cell* gslot(const Cell& w) {
    return context::global_cells + static_cast<uint32_t>(word::index_of(w));
}

// A word compiled as bound (tree.h's Src::bound): its slot in its heap context's values, or null
// past them.
[[gnu::always_inline]] inline Cell* bslot(const Cell& w) {
    Node values = context::values_of(*cells::of(word::context_of(w)));
    memory::Buffer* b = memory::buffer(values);
    uint32_t i = static_cast<uint32_t>(word::index_of(w));
    return i < b->used() / sizeof(Cell) ? cells::of(b) + i : nullptr;
}

// Whether a global word still holds the callable a node was made from (held): known without
// looking while no global slot has changed which callable it holds since the node last looked
// (guarded, the callables epoch then). While forms are checked the node records the epoch with
// its top bit set, which the epoch never reaches, so that it compares the slot at every run, and
// a change the epoch did not tell of aborts (code_cache::missed_callable_write); the trusted way
// then tests nothing more.
[[gnu::always_inline]] inline bool global_holds(const Cell& word, const Cell& held, code_cache::Epoch& guarded) {
    if (guarded == context::callables_epoch) [[likely]] return true;
    constexpr code_cache::Epoch checking = code_cache::Epoch(1) << 63;
    if (!cell::same_bits(*gslot(word), held)) {
        if (guarded == (context::callables_epoch | checking)) [[unlikely]]
            code_cache::missed_callable_write(word::symbol_of(word));
        return false;
    }
    guarded = check_forms ? context::callables_epoch | checking : context::callables_epoch;
    return true;
}

// A word's slot by how it was compiled: a global word's in the global values, a local of the
// running function in its frame, any other through its binding; null where it has none.
[[gnu::always_inline]] inline const Cell* word_slot(Src s, const Cell& w) {
    if (s == Src::global) return gslot(w);
    if (s == Src::bound) return bslot(w);
    if (s == Src::local) {
        if (const Cell* p = context::running_slot(w)) [[likely]] return p;
    }
    return context::bound_slot(w);
}

// Whether a step's operator word still holds its op!, as the walker's look-ahead would find it.
[[gnu::always_inline]] inline bool op_holds(const Step& s) {
    if (s.word_src == Src::global) return global_holds(s.word, s.op, s.guarded);
    const Cell* op = infix_op_at(s.word);
    return op && cell::same_bits(*op, s.op);
}

// A call's or conditional's head word still holding what it was compiled from.
template <class Node_>
[[gnu::always_inline]] inline bool head_holds(const Node_& n, Src src, const Cell& head, const Cell& held) {
    if (src == Src::global) return global_holds(head, held, n.guarded);
    const Cell* slot = word_slot(src, head);
    return slot && cell::same_bits(*slot, held);
}

// The field's slot as eval_path finds it, with its holder, or null: the path unchanged since
// compiled (its token), the holder word still holding an object with that context.
[[gnu::always_inline]] inline Cell* field_slot(const Field& fl, const Cell*& holder) {
    if (!fl.path.holds()) return nullptr;
    holder = word_slot(fl.holder_src, fl.holder);
    if (!holder || !cell::is(*holder, T_object) || object::context_of(*holder) != fl.context) return nullptr;
    // context::value_cell, an object's values on the heap (the commonest) read here.
    const Cell& rec = *cells::of(fl.context);
    Node held = context::values_of(rec);
    if (!held || context::on_stack(rec)) return context::value_cell(fl.context, fl.index);
    memory::Buffer* values = memory::buffer(held);
    return fl.index < values->used() / sizeof(Cell) ? cells::of(values) + fl.index : nullptr;
}

// The cell an index path reaches, as eval_path's steps reach it: the path unchanged since
// compiled (its token), its word holding a block, each step an integer (or a get-word holding
// one) in the block's range. For a set-path's target (set), the last holder must also be one
// that no owner watches and that is no compiled code (the block's poke would run the owner's
// code, or drop the block's form). Else null, having done nothing.
// vector: the same walk with a vector as the last holder (and its element's position p).
template <bool vector>
[[gnu::always_inline]] inline const Cell* index_walk(const IndexPath& ip, bool set, int64_t& p) {
    if (!ip.path.holds()) return nullptr;
    const Cell* cur = word_slot(ip.first_src, ip.first);
    if (!cur) return nullptr;
    if (!vector && ip.one_constant) {
        // The loop's one step, its integer known.
        if (!cell::is(*cur, T_block)) return nullptr;
        memory::Buffer* b = memory::buffer(series::node_of(*cur));
        p = int64_t(series::position_of(*cur)) + ip.offset;
        if (p < 0 || p >= int64_t(b->used() / sizeof(Cell))) return nullptr;
        if (set && (b->flags & (memory::owned | memory::has_form))) return nullptr;
        return cells::of(b) + p;
    }
    for (uint32_t i = 0; i < ip.steps; ++i) {
        const Cell* element = &ip.step[i];
        if (ip.step_src[i] != Src::constant) {
            element = word_slot(ip.step_src[i], *element);
            if (!element) return nullptr;
        }
        bool last = i + 1 == ip.steps;
        uint32_t holder = vector && last ? uint32_t(T_vector) : uint32_t(T_block);
        if (!cell::is(*element, T_integer) || !cell::is(*cur, holder)) return nullptr;
        int32_t n = integer::get(*element);
        memory::Buffer* b = memory::buffer(series::node_of(*cur));
        uint32_t unit = holder == T_block ? uint32_t(sizeof(Cell)) : (b->unit() ? b->unit() : 1);
        p = int64_t(series::position_of(*cur)) + (n > 0 ? int64_t(n) - 1 : int64_t(n));
        if (n == 0 || p < 0 || p >= int64_t(b->used() / unit)) return nullptr;
        if (set && last && (b->flags & (memory::owned | memory::has_form))) return nullptr;
        if (vector && last) return cur;
        cur = cells::of(b) + p;
    }
    return cur;
}

// Vector elements read and written in place: those of integer! and float! (and percent!)
// elements, which the vector's pick and poke convert without raising.
inline bool plain_elements(uint32_t type) { return type == T_integer || type == T_float_ || type == T_percent; }

// A vector's element reached by an index path, as the vector's pick boxes it.
[[gnu::noinline]] inline bool vector_value(const IndexPath& ip, Cell& v) {
    int64_t p = 0;
    const Cell* holder = index_walk<true>(ip, false, p);
    if (!holder || !plain_elements(vector::element_type(*holder))) return false;
    v = vector::element_value(vector::element_at(*holder, uint64_t(p)), vector::width(*holder),
                              vector::element_type(*holder));
    return true;
}

// An index path's value as eval_path reads it, a function at the end excepted, which the walker
// would call; else a vector's element (vector_value). Else false.
[[gnu::always_inline]] inline bool index_value(const IndexPath& ip, Cell& v) {
    int64_t p = 0;
    const Cell* cur = index_walk<false>(ip, false, p);
    if (!cur) [[unlikely]] return vector_value(ip, v);
    if (called_by_path(cell::type(*cur))) return false;
    v = *cur;
    return true;
}

// A set-path's store of v through an index path, as the holder's poke stores it: into a
// block's cell, or a vector's element of a value of its element type. The native stack is
// checked first, as the walker's set-path checks it. false, having done nothing, where the
// walker must store.
[[gnu::always_inline]] inline bool index_store(const IndexPath& ip, const Cell& v) {
    int64_t p = 0;
    if (Cell* slot = const_cast<Cell*>(index_walk<false>(ip, true, p))) [[likely]] {
        check_depth();
        *slot = v;
        return true;
    }
    const Cell* holder = index_walk<true>(ip, true, p);
    uint32_t type = holder ? vector::element_type(*holder) : 0;
    if (!holder || !plain_elements(type) || cell::type(v) != type) return false;
    check_depth();
    vector::set_element(vector::element_at(*holder, uint64_t(p)), v, vector::width(*holder), type);
    return true;
}

// An operand that is no word or constant: a field, an index path, a child node.
[[gnu::noinline]] inline bool read_other(const Operand& o, Cell& v) {
    switch (o.src) {
    case Src::field: {
        const Cell* holder;
        const Cell* slot = field_slot(o.field(), holder);
        if (!slot || cell::is(*slot, T_unset) || called_by_path(cell::type(*slot))) return false;
        v = *slot;
        return true;
    }
    case Src::index: return index_value(o.index(), v);
    case Src::expr: return o.expr().value(o.expr(), v);  // a paren's value: whatever it leaves
    case Src::bound: {
        const Cell* p = bslot(o.cell);
        if (!p || !plain_value(*p)) return false;
        v = *p;
        return true;
    }
    default: {
        const Cell* p = context::bound_slot(o.cell);
        if (!p || !plain_value(*p)) return false;
        v = *p;
        return true;
    }
    }
}

// An operand's value, read where the walker reads it; false where the walker must. Constants,
// global words and the running function's words inline, with no call (a caller's fast path then
// saves no registers); the rest out of line.
[[gnu::always_inline]] inline bool read(const Operand& o, Cell& v) {
    const Cell* p;
    switch (o.src) {
    case Src::constant: v = o.cell; return true;
    case Src::global: p = gslot(o.cell); break;
    case Src::local:
        p = context::running_slot(o.cell);
        if (!p) [[unlikely]] return read_other(o, v);
        break;
    // Numeric code's operands: a block's element, a paren's value.
    case Src::index: return index_value(o.index(), v);
    case Src::expr: return o.expr().value(o.expr(), v);
    // A method body's field of its object.
    case Src::bound:
        p = bslot(o.cell);
        if (!p) [[unlikely]] return false;
        break;
    default: return read_other(o, v);
    }
    if (!plain_value(*p)) return false;
    v = *p;
    return true;
}

// Whether the word a look-ahead names (lookahead set) holds an operator now, as infix_op_at
// finds it: a global word's slot read at its index.
[[gnu::always_inline]] inline bool op_follows(const Tail& t) {
    return t.global ? cell::is(*gslot(t.after), T_op) : infix_op_at(t.after) != nullptr;
}

// Whether the word after a whole expression holds no operator (which the walker would apply),
// where the run of the cells ends at `end`. Its nodes hold (no code ran since they were found
// to, or it was checked since), so the cells are as compiled and that word lies before their
// tail: only the run's end can come first.
[[gnu::always_inline]] inline bool tail_clear(const Tail& t, uint32_t next, uint32_t end) {
    return !t.lookahead || next >= end || !op_follows(t);
}


// An operand read as the instance for its source reads it (Src::constant, global, local,
// index or expr), for the runners made one per shape.
template <Src S>
[[gnu::always_inline]] inline bool read_as(const Operand& o, Cell& v) {
    if constexpr (S == Src::constant) {
        v = o.cell;
        return true;
    } else if constexpr (S == Src::index) {
        return index_value(o.index(), v);
    } else if constexpr (S == Src::expr) {
        return o.expr().value(o.expr(), v);
    } else if constexpr (S == Src::bound) {
        const Cell* p = bslot(o.cell);
        if (!p || !plain_value(*p)) return false;
        v = *p;
        return true;
    } else {
        const Cell* p = S == Src::global ? gslot(o.cell) : context::running_slot(o.cell);
        if (!p) [[unlikely]] return read_other(o, v);
        if (!plain_value(*p)) return false;
        v = *p;
        return true;
    }
}

}  // namespace kov::interp
