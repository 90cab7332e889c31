// The runners of statements that run no code (nodes.def's value_statement and counter): a pure
// expression's value stored where its target says, a counter added where its word lies, and
// the runs of a count loop whose body is one counter; and the choice of runner for each.
//
// Moving memory: nothing here allocates or runs code.
#include "runtime/interpreter/compiled/operators.h"
#include "runtime/interpreter/compiled/reading.h"

namespace kov::interp {

namespace {

// A pure statement's value stored where its target says (the walker's set-word or set-path),
// then into the result cell. numeric: the value is an operator chain's, a number or a logic,
// never a callable: a global slot's store asks only about the value it replaces.
template <TargetKind T, bool numeric = false>
[[gnu::always_inline]] inline bool store(const Target& t, const Cell& v) {
    if constexpr (T == TargetKind::none) {
        return true;
    } else {
        if (cell::is(v, T_unset)) return false;  // the set raises: the walker's
        if constexpr (T == TargetKind::global) {
            Cell* slot = gslot(t.word);
            if constexpr (numeric) context::note_global_store(*slot);
            else context::note_global_write(*slot, v);
            *slot = v;
        } else if constexpr (T == TargetKind::local) {
            Cell* slot = context::running_slot(t.word);
            if (!slot) return false;
            *slot = v;
        } else if constexpr (T == TargetKind::field) {
            // A set-path checks the native stack as the walker's does; a change hook is code.
            const Cell* holder;
            const Field& fl = *static_cast<const Field*>(t.ref);
            Cell* slot = field_slot(fl, holder);
            if (!slot || object::hooks_of(*holder)) return false;
            check_depth();
            if (fl.context == context::global_node) context::note_global_write(*slot, v);
            *slot = v;
        } else if constexpr (T == TargetKind::bound) {
            // context::set's way into an object's field: marked changed, a change hook (code)
            // left to the walker; any other heap context's slot takes the value as it is.
            Cell* slot = bslot(t.word);
            if (!slot) return false;
            Node ctx = word::context_of(t.word);
            if (context::kind_of(*cells::of(ctx)) == context::object_kind) {
                if (object::hooks_of(*context::self_cell(ctx))) return false;
                if (Cell* entry = context::slot_at(ctx, static_cast<uint32_t>(word::index_of(t.word))))
                    entry->header |= cell::field_changed;
            }
            *slot = v;
        } else {
            return index_store(*static_cast<const IndexPath*>(t.ref), v);
        }
        return true;
    }
}

template <TargetKind T, bool numeric = false>
uint32_t run_value(Stmt& st, Block& b) {
    const ValueStmt& s = static_cast<const ValueStmt&>(st);
    Cell v;
    if (!s.value->value(*s.value, v)) return miss;
    if (s.tail.lookahead && s.next < b.end && op_follows(s.tail)) return miss;
    if (!store<T, numeric>(s.target, v)) return miss;
    *b.result = v;
    return s.next;
}

// run_value for an index path set from a one-operator chain whose first operand is that same
// path (`b/4: b/4 - (dx * m)`): the element reached once, read, answered and written back. The
// right operand runs no code, so nothing moves between the read and the store. Whatever does
// not pass here has done nothing, and run_value takes the statement.
uint32_t run_update(Stmt& st, Block& b) {
    const ValueStmt& s = static_cast<const ValueStmt&>(st);
    const Chain& c = static_cast<const Chain&>(*s.value);
    const Step& step = c.step[0];
    int64_t p = 0;
    Cell* slot = c.first.index().path.holds()
                     ? const_cast<Cell*>(index_walk<false>(*static_cast<const IndexPath*>(s.target.ref), true, p))
                     : nullptr;
    if (!slot || called_by_path(cell::type(*slot)) || (s.tail.lookahead && s.next < b.end && op_follows(s.tail)))
        [[unlikely]] return run_value<TargetKind::index>(st, b);
    Cell v, right;
    if (!op_holds(step) || !read(step.right, right) ||
        !number_operation(step.operation, *slot, right, v)) [[unlikely]]
        return run_value<TargetKind::index>(st, b);
    check_depth();
    *slot = v;
    *b.result = v;
    return s.next;
}

// Whether two index paths reach the same element: the same word and the same steps.
bool same_place(const IndexPath& a, const IndexPath& b) {
    if (a.first_src != b.first_src || !same_binding(a.first, b.first) || a.steps != b.steps) return false;
    for (uint32_t i = 0; i < a.steps; ++i) {
        if (a.step_src[i] != b.step_src[i]) return false;
        if (a.step_src[i] == Src::constant ? integer::get(a.step[i]) != integer::get(b.step[i])
                                           : !same_binding(a.step[i], b.step[i]))
            return false;
    }
    return true;
}

// run_value for a statement whose value is one word (global, or the running function's),
// stored nowhere or into a word: the word read inline, with no call in the way (a local of a
// function not running innermost takes run_value).
// ahead: a word follows the statement, which must hold no operator (its own instance, so that
// the commoner one reads nothing more).
template <TargetKind T, Src S, bool ahead = false>
uint32_t run_value_word(Stmt& st, Block& b) {
    const ValueStmt& s = static_cast<const ValueStmt&>(st);
    const Cell& w = static_cast<const Chain&>(*s.value).first.cell;
    const Cell* p = S == Src::global ? gslot(w) : context::running_slot(w);
    if (!p) [[unlikely]] return run_value<T>(st, b);
    if (!plain_value(*p)) return miss;
    if constexpr (ahead) {
        if (s.next < b.end && op_follows(s.tail)) return miss;
    }
    // Copied cell to cell: a local copy of *p, after its header was read for the test above,
    // came out as four loads put together in a vector register.
    Cell* to = b.result;
    if constexpr (T == TargetKind::global) {
        to = gslot(s.target.word);
        context::note_global_write(*to, *p);
    } else if constexpr (T == TargetKind::local) {
        to = context::running_slot(s.target.word);
        if (!to) [[unlikely]] return run_value<T>(st, b);
    }
    *to = *p;
    if constexpr (T != TargetKind::none) *b.result = *to;
    return s.next;
}

// A counter run in place: the cell the target reaches (the first operand's and the set's)
// given its amount with the integer add the operator would make, the sum made in the register
// the cell is loaded into (integer::add_unchecked: a counter's chain from one iteration to the
// next is then one load, one add and one store). Each check is one the operator and the set
// make, its integer check standing for the function and unset ones; anything else (a float, an
// overflow, the operator word changed, a field of an object with a change hook) takes the
// general way of value statements, a chain and a target, which the counter is too.
template <TargetKind T>
[[gnu::noinline]] uint32_t run_counter_general(Stmt& st, Block& b) {
    return run_value<T>(st, b);
}
// The fast path calls nothing: whatever it does not take (a word of another context, a float,
// an overflow, an operator word changed or not global, an operator after the statement) goes
// to the general way, a tail call, so that the common path saves no registers. ahead: a word
// follows the statement, looked at first (its own instance, which calls).
// A counter's field target: the field of an object without a change hook, with its holder;
// else null. The path read names the same field through a word of the same binding (the
// builder's test), so it reaches this slot while it is the path compiled.
[[gnu::always_inline]] inline Cell* counter_field(const CounterStmt& s, const Cell*& holder) {
    Cell* slot = field_slot(*static_cast<const Field*>(s.target.ref), holder);
    return slot && !object::hooks_of(*holder) && s.read_field->path.holds() ? slot : nullptr;
}
template <TargetKind T, bool by_word, bool ahead = false>
uint32_t run_counter(Stmt& st, Block& b) {
    const CounterStmt& s = static_cast<const CounterStmt&>(st);
    Cell* slot;
    if constexpr (T == TargetKind::global) {
        slot = gslot(s.target.word);
    } else if constexpr (T == TargetKind::local) {
        slot = context::running_slot(s.target.word);
    } else {
        const Cell* holder;
        slot = counter_field(s, holder);
    }
    if (!slot || !cell::is(*slot, T_integer) || !s.in_place) [[unlikely]] return run_counter_general<T>(st, b);
    if (!global_holds(s.word, s.op, s.guarded)) [[unlikely]] return run_counter_general<T>(st, b);
    if constexpr (ahead) {
        if (s.next < b.end && op_follows(s.tail)) return run_counter_general<T>(st, b);
    }
    int32_t delta;
    if constexpr (by_word) {
        const Cell* amount = s.amount.src == Src::global ? gslot(s.amount.cell)
                             : s.amount.src == Src::local ? context::running_slot(s.amount.cell)
                                                          : nullptr;
        if (!amount || !cell::is(*amount, T_integer)) [[unlikely]] return run_counter_general<T>(st, b);
        delta = integer::get(*amount);
    } else {
        delta = s.delta;
    }
    int32_t r;
    if (__builtin_add_overflow(integer::get(*slot), delta, &r)) [[unlikely]] return run_counter_general<T>(st, b);
    if constexpr (T == TargetKind::field) check_depth();
    integer::add_unchecked(*slot, delta);
    *b.result = *slot;
    return s.next;
}

}  // namespace

// What run_counter checks at every run and no iteration here can change is looked at once: the
// target's slot (a global one, the running function's, or an object's field: no code runs to
// move any of them, nothing is allocated, and the holder word's slot is not the counter's), the
// operator word's value (its slot is neither the target's nor the counter's) and the amount
// word's slot. The target's integer is then kept in a register, the sum to fit at each
// iteration; from the first iteration where it does not (or the amount is no integer), and
// where the target is the counter or the amount, each iteration's statement runs by its runner
// (run_counter, which takes the general way of value statements where it must).
int count_counters(Stmt& st, Block& b, Cell* counter, int64_t& i, int64_t n) {
    const CounterStmt& s = static_cast<const CounterStmt&>(st);
    Cell* slot = nullptr;
    if (s.target.kind == TargetKind::global) {
        slot = gslot(s.target.word);
    } else if (s.target.kind == TargetKind::local) {
        slot = context::running_slot(s.target.word);
    } else if (s.target.kind == TargetKind::field) {
        // run_counter's tests for a field, its set-path's look at the native stack among them
        // (whose depth no iteration changes).
        const Cell* holder;
        slot = counter_field(s, holder);
        if (slot && (holder == counter || os::stack_exhausted())) slot = nullptr;
    }
    if (!slot || !s.in_place || s.tail.lookahead) return -1;
    const Cell* op = gslot(s.word);
    // As run_counter finds it (written out alike: as a routine of its own, run_counter's
    // instances came out longer).
    const Cell* amount = !s.by_word                    ? nullptr
                         : s.amount.src == Src::global ? gslot(s.amount.cell)
                         : s.amount.src == Src::local  ? context::running_slot(s.amount.cell)
                                                       : nullptr;
    if (op == slot || op == counter || (s.by_word && !amount) || !cell::same_bits(*op, s.op)) return -1;
    int64_t k = i;
    bool any = false;
    bool begun = false;  // iteration k begun (the counter set), its statement not yet run
    // The target's cell, and the body's value, written when the run ends or an iteration must
    // run otherwise: nothing reads that cell meanwhile (it is neither the counter's nor the
    // amount's), and each iteration waits only on an add, not on the cell written by the one
    // before.
    if (slot != counter && amount != slot && cell::is(*slot, T_integer)) {
        int32_t v = integer::get(*slot);
        while (begin_count(counter, k, n)) {
            int32_t d = s.delta, sum;
            if (amount) {
                if (!cell::is(*amount, T_integer)) [[unlikely]] {
                    begun = true;
                    break;
                }
                d = integer::get(*amount);
            }
            if (__builtin_add_overflow(v, d, &sum)) [[unlikely]] {
                begun = true;
                break;
            }
            v = sum;
            any = true;
        }
        if (any) {
            integer::set(*slot, v);
            *b.result = *slot;
        }
        if (!begun) {
            i = k;
            return 1;
        }
    }
    // Then each iteration by the statement's runner, which writes the body's value too.
    int ran = 1;
    while (begun || begin_count(counter, k, n)) {
        begun = false;
        if (st.run(st, b) == miss) {
            ran = 0;
            break;
        }
    }
    i = k;
    return ran;
}

void choose_value_runner(Stmt& s) {
    switch (s.kind) {
    case NodeKind::value_statement: {
        ValueStmt& v = static_cast<ValueStmt&>(s);
        switch (v.target.kind) {
        case TargetKind::none: s.run = run_value<TargetKind::none>; break;
        case TargetKind::global:
            // An operator chain's value is a number or a logic (number_operation's answers).
            s.run = v.value->kind == NodeKind::chain ? run_value<TargetKind::global, true> : run_value<TargetKind::global>;
            break;
        case TargetKind::local: s.run = run_value<TargetKind::local>; break;
        case TargetKind::field: s.run = run_value<TargetKind::field>; break;
        case TargetKind::bound: s.run = run_value<TargetKind::bound>; break;
        default: s.run = run_value<TargetKind::index>; break;
        }
        // One word, stored nowhere or into a word.
        if (v.value->kind == NodeKind::operand && v.target.kind <= TargetKind::local) {
            Src src = static_cast<const Chain&>(*v.value).first.src;
            static constexpr RunFn globals[2][3] = {
                {run_value_word<TargetKind::none, Src::global>, run_value_word<TargetKind::global, Src::global>,
                 run_value_word<TargetKind::local, Src::global>},
                {run_value_word<TargetKind::none, Src::global, true>, run_value_word<TargetKind::global, Src::global, true>,
                 run_value_word<TargetKind::local, Src::global, true>}};
            static constexpr RunFn locals[2][3] = {
                {run_value_word<TargetKind::none, Src::local>, run_value_word<TargetKind::global, Src::local>,
                 run_value_word<TargetKind::local, Src::local>},
                {run_value_word<TargetKind::none, Src::local, true>, run_value_word<TargetKind::global, Src::local, true>,
                 run_value_word<TargetKind::local, Src::local, true>}};
            uint32_t ahead = v.tail.lookahead ? 1 : 0;
            if (src == Src::global) s.run = globals[ahead][uint32_t(v.target.kind)];
            else if (src == Src::local) s.run = locals[ahead][uint32_t(v.target.kind)];
        }
        if (v.target.kind == TargetKind::index && v.value->kind == NodeKind::chain) {
            const Chain& c = static_cast<const Chain&>(*v.value);
            if (c.steps == 1 && c.first.src == Src::index &&
                same_place(c.first.index(), *static_cast<const IndexPath*>(v.target.ref)))
                s.run = run_update;
        }
        break;
    }
    case NodeKind::counter: {
        CounterStmt& c = static_cast<CounterStmt&>(s);
        static constexpr RunFn counters[2][3][2] = {
            {{run_counter<TargetKind::global, false>, run_counter<TargetKind::global, true>},
             {run_counter<TargetKind::local, false>, run_counter<TargetKind::local, true>},
             {run_counter<TargetKind::field, false>, run_counter<TargetKind::field, true>}},
            {{run_counter<TargetKind::global, false, true>, run_counter<TargetKind::global, true, true>},
             {run_counter<TargetKind::local, false, true>, run_counter<TargetKind::local, true, true>},
             {run_counter<TargetKind::field, false, true>, run_counter<TargetKind::field, true, true>}}};
        uint32_t place = c.target.kind == TargetKind::global ? 0 : c.target.kind == TargetKind::local ? 1 : 2;
        s.run = counters[c.tail.lookahead ? 1 : 0][place][c.by_word ? 1 : 0];
        break;
    }
    default: break;
    }
}

}  // namespace kov::interp
