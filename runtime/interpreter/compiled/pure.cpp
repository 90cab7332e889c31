// The runners of pure expressions (nodes.def's operand, chain, paren and pure_call): values
// made in registers from operands read where they lie, one instance per common shape (a
// constant, a global word or a local on each side of one operator), the truth of a comparison
// straight from its integers, and the choice of runner for each.
//
// Moving memory: nothing here allocates or runs code.
#include <array>
#include <cmath>
#include <utility>

#include "runtime/interpreter/compiled/operators.h"
#include "runtime/interpreter/compiled/reading.h"
#include "runtime/interpreter/routines.h"

namespace kov::interp {

namespace {

// ---- pure expressions ----------------------------------------------------------------------------

bool value_operand(const Expr& e, Cell& v) { return read(static_cast<const Chain&>(e).first, v); }

bool value_chain(const Expr& e, Cell& v) {
    const Chain& c = static_cast<const Chain&>(e);
    if (!read(c.first, v)) return false;
    for (uint32_t i = 0; i < c.steps; ++i) {
        const Step& s = c.step[i];
        if (!op_holds(s)) return false;
        Cell right;
        if (!read(s.right, right) || !number_operation(s.operation, v, right, v)) return false;
    }
    return true;
}

// value_chain for the commonest shape, each instance its own function: one operator, global,
// between two constants or words (a method body's fields among them). Only numbers pass, so an
// operand's function or unset! needs no test of its own.
// Its path calls nothing but shaped_float: a local of a function not running innermost goes
// to value_chain (a tail call), which reads it through its binding.
template <Src S>
[[gnu::always_inline]] inline const Cell* shaped_source(const Cell& c) {
    if constexpr (S == Src::constant) return &c;
    else if constexpr (S == Src::global) return gslot(c);
    else if constexpr (S == Src::bound) return bslot(c);
    else return context::running_slot(c);
}
// The rest of value_shaped, a tail call that leaves its integer path as lean as before: two
// floats and an arithmetic operator (numeric code's other common case) answered with no switch
// on the operation, anything else as float_operation answers it.
template <uint8_t op>
[[gnu::noinline]] bool shaped_float(const Cell& left, const Cell& right, Cell& v) {
    if constexpr (float_arithmetic_q(op))
        if (cell::is(left, T_float_) && cell::is(right, T_float_)) return float_arithmetic(op, left, right, v), true;
    return float_operation(op, left, right, v);
}
template <Src A, Src B, uint8_t op>
bool value_shaped(const Expr& e, Cell& v) {
    const Chain& c = static_cast<const Chain&>(e);
    const Cell* p = shaped_source<A>(c.first.cell);
    const Step& s = c.step[0];
    const Cell* right = shaped_source<B>(s.right.cell);
    if (!p || !right) [[unlikely]] return value_chain(e, v);
    if (!global_holds(s.word, s.op, s.guarded)) return false;
    if (cell::is(*p, T_integer) && cell::is(*right, T_integer)) [[likely]]
        return integer_operation(op, *p, integer::get(*right), v);
    return shaped_float<op>(*p, *right, v);
}
template <Src A, Src B, std::size_t... ops>
constexpr std::array<ValueFn, sizeof...(ops)> shaped_row(std::index_sequence<ops...>) {
    return {&value_shaped<A, B, uint8_t(ops)>...};
}
// Rows and columns by the operands' sources: constant, global, local, bound (a method body's
// field; shaped_index).
template <Src A>
constexpr std::array<std::array<ValueFn, op_none>, 4> shaped_rows() {
    return {shaped_row<A, Src::constant>(std::make_index_sequence<op_none>()),
            shaped_row<A, Src::global>(std::make_index_sequence<op_none>()),
            shaped_row<A, Src::local>(std::make_index_sequence<op_none>()),
            shaped_row<A, Src::bound>(std::make_index_sequence<op_none>())};
}
constexpr std::array<std::array<std::array<ValueFn, op_none>, 4>, 4> shaped_table = {
    shaped_rows<Src::constant>(), shaped_rows<Src::global>(), shaped_rows<Src::local>(), shaped_rows<Src::bound>()};
// An operand's row or column in shaped_table, or -1 where it has none.
constexpr int shaped_index(Src s) {
    switch (s) {
    case Src::constant: return 0;
    case Src::global: return 1;
    case Src::local: return 2;
    case Src::bound: return 3;
    default: return -1;
    }
}

// A chain of constants and words (global ones, the running function's, or a method body's
// fields) between operators that are global words, with no call in its way: anything else (a
// local of a function not running innermost, a field past its context's values) goes to
// value_chain.
[[gnu::always_inline]] inline const Cell* simple_slot(const Operand& o) {
    if (o.src == Src::constant) return &o.cell;
    if (o.src == Src::global) return gslot(o.cell);
    if (o.src == Src::bound) return bslot(o.cell);
    return context::running_slot(o.cell);
}
bool value_chain_simple(const Expr& e, Cell& v) {
    const Chain& c = static_cast<const Chain&>(e);
    const Cell* p = simple_slot(c.first);
    if (!p) [[unlikely]] return value_chain(e, v);
    if (c.first.src != Src::constant && !plain_value(*p)) return false;
    v = *p;
    for (uint32_t i = 0; i < c.steps; ++i) {
        const Step& s = c.step[i];
        if (!global_holds(s.word, s.op, s.guarded)) return false;
        const Cell* right = simple_slot(s.right);
        if (!right) [[unlikely]] return value_chain(e, v);
        if (!number_operation(s.operation, v, *right, v)) return false;
    }
    return true;
}

// value_chain_simple for a chain whose right operands are all constants (`x * 75 + 74 % 65537`,
// `i % 7 < 3`).
bool value_chain_constants(const Expr& e, Cell& v) {
    const Chain& c = static_cast<const Chain&>(e);
    const Cell* p = simple_slot(c.first);
    if (!p) [[unlikely]] return value_chain(e, v);
    if (c.first.src != Src::constant && !plain_value(*p)) return false;
    v = *p;
    const Step* s = c.step;
    for (const Step* end = s + c.steps; s < end; ++s) {
        if (!global_holds(s->word, s->op, s->guarded) || !number_operation(s->operation, v, s->right.cell, v)) return false;
    }
    return true;
}

// value_chain_constants for a chain whose right operands are all integers, its first operand
// an integer: the value kept in a register while it stays an integer, the cell written once
// (holding the first operand's header words, as each step's answer keeps its left operand's).
// A step whose answer is no integer (a float from an overflow or a division) goes, with the
// rest, the way of value_chain_constants; a comparison ends the chain.
bool value_chain_integers(const Expr& e, Cell& v) {
    const Chain& c = static_cast<const Chain&>(e);
    const Cell* p = simple_slot(c.first);
    if (!p || !cell::is(*p, T_integer)) [[unlikely]] return value_chain_constants(e, v);
    int32_t a = integer::get(*p);
    const Step* s = c.step;
    const Step* end = s + c.steps;
    for (; s < end; ++s) {
        if (!global_holds(s->word, s->op, s->guarded)) return false;
        bool integer = true, logic = false, truth = false;
        bool done = integer_answer(
            s->operation, a, integer::get(s->right.cell), [&](int32_t r) { a = r; }, [&](double) { integer = false; },
            [&](bool t) {
                logic = true;
                truth = t;
            });
        if (!done) return false;
        if (logic && s + 1 == end) {
            logic::make_at(v, truth);
            return true;
        }
        if (!integer || logic) break;
    }
    integer::make_like(v, *p, a);
    for (; s < end; ++s) {
        if (!global_holds(s->word, s->op, s->guarded) || !number_operation(s->operation, v, s->right.cell, v)) return false;
    }
    return true;
}

// The truth of a condition that value_shaped answers with a comparison, straight (TruthFn):
// the same operands, the same checks, on its integer path; anything else -1.
template <Src A, Src B, uint8_t op>
int truth_shaped(const Expr& e) {
    const Chain& c = static_cast<const Chain&>(e);
    const Cell* p = shaped_source<A>(c.first.cell);
    const Step& s = c.step[0];
    const Cell* right = shaped_source<B>(s.right.cell);
    if (!p || !right || !cell::is(*p, T_integer) || !cell::is(*right, T_integer)) [[unlikely]] return -1;
    if (!global_holds(s.word, s.op, s.guarded)) [[unlikely]] return -1;
    int truth = 0;
    integer_answer(op, integer::get(*p), integer::get(*right), [](int32_t) {}, [](double) {},
                   [&](bool t) { truth = t; });
    return truth;
}
template <Src A, Src B, std::size_t... ops>
constexpr std::array<TruthFn, sizeof...(ops)> truth_row(std::index_sequence<ops...>) {
    return {&truth_shaped<A, B, uint8_t(op_equal + ops)>...};
}
template <Src A>
constexpr std::array<std::array<TruthFn, op_none - op_equal>, 4> truth_rows() {
    return {truth_row<A, Src::constant>(std::make_index_sequence<op_none - op_equal>()),
            truth_row<A, Src::global>(std::make_index_sequence<op_none - op_equal>()),
            truth_row<A, Src::local>(std::make_index_sequence<op_none - op_equal>()),
            truth_row<A, Src::bound>(std::make_index_sequence<op_none - op_equal>())};
}
constexpr std::array<std::array<std::array<TruthFn, op_none - op_equal>, 4>, 4> truth_table = {
    truth_rows<Src::constant>(), truth_rows<Src::global>(), truth_rows<Src::local>(), truth_rows<Src::bound>()};

// The steps of an integer chain as its truth functions take them (operation: the step's, or
// the same known when compiled). A step before the comparison: its operator word unchanged and
// its answer an integer, into a; else false. The comparison ending the chain: its truth, or -1.
[[gnu::always_inline]] inline bool integer_step(const Step& s, uint8_t operation, int32_t& a) {
    if (!global_holds(s.word, s.op, s.guarded)) return false;
    bool integer = true;
    return integer_answer(
               operation, a, integer::get(s.right.cell), [&](int32_t r) { a = r; }, [&](double) { integer = false; },
               [&](bool) { integer = false; }) &&
           integer;
}
[[gnu::always_inline]] inline int comparison_truth(const Step& s, uint8_t operation, int32_t a) {
    if (!global_holds(s.word, s.op, s.guarded)) return -1;
    int truth = -1;
    integer_answer(operation, a, integer::get(s.right.cell), [](int32_t) {}, [](double) {}, [&](bool t) { truth = t; });
    return truth;
}

// value_chain_integers' truth, for a chain that ends in a comparison (TruthFn): the integer
// path alone, anything else -1.
int truth_chain_integers(const Expr& e) {
    const Chain& c = static_cast<const Chain&>(e);
    const Cell* p = simple_slot(c.first);
    if (!p || !cell::is(*p, T_integer)) [[unlikely]] return -1;
    int32_t a = integer::get(*p);
    const Step* s = c.step;
    const Step* last = s + c.steps - 1;
    for (; s < last; ++s) {
        if (!integer_step(*s, s->operation, a)) return -1;
    }
    return comparison_truth(*s, s->operation, a);
}

// truth_chain_integers for a chain of two steps, an operation then a comparison, its first
// operand a word (`i % 7 < 3`): the same checks, the operations known when compiled.
template <Src A, uint8_t operation, uint8_t compare>
int truth_pair(const Expr& e) {
    const Chain& c = static_cast<const Chain&>(e);
    const Cell* p = shaped_source<A>(c.first.cell);
    if (!p || !cell::is(*p, T_integer)) [[unlikely]] return -1;
    int32_t a = integer::get(*p);
    if (!integer_step(c.step[0], operation, a)) return -1;
    return comparison_truth(c.step[1], compare, a);
}
template <Src A, uint8_t operation, std::size_t... compares>
constexpr std::array<TruthFn, sizeof...(compares)> pair_row(std::index_sequence<compares...>) {
    return {&truth_pair<A, operation, uint8_t(op_equal + compares)>...};
}
template <Src A, std::size_t... operations>
constexpr std::array<std::array<TruthFn, op_none - op_equal>, sizeof...(operations)> pair_rows(
    std::index_sequence<operations...>) {
    return {pair_row<A, uint8_t(operations)>(std::make_index_sequence<op_none - op_equal>())...};
}
// By the first operand (a global word, a local), the operation, the comparison.
constexpr std::array<std::array<std::array<TruthFn, op_none - op_equal>, op_equal>, 2> pair_table = {
    pair_rows<Src::global>(std::make_index_sequence<op_equal>()),
    pair_rows<Src::local>(std::make_index_sequence<op_equal>())};

// A chain of one operator (a global word) whose operands may be index paths and parens too,
// each instance its own function: numeric code's commonest shape (`a/:i/:k * b/:k/:j`).
template <Src A, Src B>
bool value_chain1(const Expr& e, Cell& v) {
    const Chain& c = static_cast<const Chain&>(e);
    if (!read_as<A>(c.first, v)) return false;
    const Step& s = c.step[0];
    if (!global_holds(s.word, s.op, s.guarded)) return false;
    Cell right;
    return read_as<B>(s.right, right) && number_operation(s.operation, v, right, v);
}
// Rows and columns: constant, global, local, bound, index, expr (chain1_index).
template <Src A>
constexpr std::array<ValueFn, 6> chain1_row() {
    return {&value_chain1<A, Src::constant>, &value_chain1<A, Src::global>, &value_chain1<A, Src::local>,
            &value_chain1<A, Src::bound>,    &value_chain1<A, Src::index>,  &value_chain1<A, Src::expr>};
}
// An operand alone (an argument, a statement's value) read by its kind, with no dispatch on it.
template <Src S>
bool value_operand_as(const Expr& e, Cell& v) {
    return read_as<S>(static_cast<const Chain&>(e).first, v);
}

constexpr std::array<std::array<ValueFn, 6>, 6> chain1_table = {
    chain1_row<Src::constant>(), chain1_row<Src::global>(), chain1_row<Src::local>(), chain1_row<Src::bound>(),
    chain1_row<Src::index>(),    chain1_row<Src::expr>()};
constexpr int chain1_index(Src s) {
    int k = shaped_index(s);
    return k >= 0 ? k : s == Src::index ? 4 : s == Src::expr ? 5 : -1;
}

// A pure call's answer, as the call gives it: the head word still holding the callee, each
// argument of a type its spec takes (an operator after one would take it: the walker's);
// square-root of an integer or a float, zero? of an integer or a float, not of any value,
// length? and tail? of a block or a string, a type test of any value, pick of a block or a
// string by an integer, select of a map (map::select_now). Else false, having done nothing. An
// instance for each callee's arity: pick's and select's two, the others' one. A callee that
// answers in its argument's cell is answered so here too (its header flags kept).
template <uint32_t nargs>
bool value_pure_call(const Expr& e, Cell& v) {
    const Call& c = static_cast<const Call&>(e);
    if (!head_holds(c, c.head_src, c.head, c.fn)) return false;
    Cell x[2];
    for (uint32_t i = 0; i < nargs; ++i) {
        const Arg& arg = c.arg[i];
        const Expr& a = *arg.expr;
        if (!a.value(a, x[i]) || (a.tail.lookahead && op_follows(a.tail)) || !takes(arg, x[i])) return false;
    }
    if constexpr (nargs == 1) {
        const Cell& x0 = x[0];
        switch (c.pure_op) {
        case PureOp::square_root: {
            double d;
            if (cell::is(x0, T_integer)) d = double(integer::get(x0));
            else if (cell::is(x0, T_float_)) d = cell::get_double(x0);
            else return false;
            v = x0;
            float_::make_at(v, std::sqrt(d));
            return true;
        }
        case PureOp::zero: {
            bool zero;
            if (cell::is(x0, T_integer)) zero = integer::get(x0) == 0;
            else if (cell::is(x0, T_float_)) zero = cell::get_double(x0) == 0.0;
            else return false;
            v = x0;
            logic::make_at(v, zero);
            return true;
        }
        case PureOp::not_:
            v = x0;
            logic::make_at(v, logic::falsy(x0));
            return true;
        case PureOp::length: {
            if (!cell::is(x0, T_block) && !cell::is(x0, T_string)) return false;
            Cell s = x0;
            v = integer::make(series::clip_index(s, false));
            return true;
        }
        case PureOp::tail:
            if (!cell::is(x0, T_block) && !cell::is(x0, T_string)) return false;
            v = x0;
            logic::make_at(v, series::rs_tail_q(x0));
            return true;
        case PureOp::type_test:
            v = x0;
            logic::make_at(v, cell::type(x0) == datatype::id_of(routines::data_of(c.fn)));
            return true;
        case PureOp::typeset_test: {
            // The typeset word is read at every call, as the routine reads it.
            const Cell* ts = context::bound_slot(routines::data_of(c.fn));
            if (!ts || !cell::is(*ts, T_typeset)) return false;
            v = x0;
            logic::make_at(v, typeset::contains(*ts, cell::type(x0)));
            return true;
        }
        default: return false;
        }
    } else {
        static_assert(nargs == 2);
        if (cell::is(x[0], T_map)) return c.pure_op == PureOp::select && map::select_now(x[0], x[1], v);
        if (c.pure_op != PureOp::pick) return false;
        if (!(cell::is(x[0], T_block) || cell::is(x[0], T_string)) || !cell::is(x[1], T_integer)) return false;
        v = x[0];
        series::pick(&v, integer::get(x[1]), &x[1]);
        return true;
    }
}

bool value_paren(const Expr& e, Cell& v) {
    const Paren& p = static_cast<const Paren&>(e);
    return p.paren.holds() && p.inner->value(*p.inner, v);
}

// A pure node's value pushed, as an argument or a term of a node that runs code pushes it;
// failed, having done nothing, where a check fails (its tail's included).
Ran push_pure(const Expr& e, Where& w, uint32_t& next) {
    Cell v;
    if (!e.value(e, v) || !tail_clear(e.tail, e.next, w.end)) return Ran::failed;
    stack::push(v);
    next = e.next;
    return Ran::done;
}


}  // namespace

void choose_pure_runner(Expr& e) {
    switch (e.kind) {
    case NodeKind::operand:
        switch (static_cast<Chain&>(e).first.src) {
        case Src::constant: e.value = value_operand_as<Src::constant>; break;
        case Src::global: e.value = value_operand_as<Src::global>; break;
        case Src::local: e.value = value_operand_as<Src::local>; break;
        default: e.value = value_operand; break;
        }
        break;
    case NodeKind::chain: {
        Chain& c = static_cast<Chain&>(e);
        e.value = value_chain;
        // One operator (a global word) between constants and words: its own instance.
        auto src = [](Src s, uint32_t& out) {
            int k = shaped_index(s);
            out = static_cast<uint32_t>(k);
            return k >= 0;
        };
        uint32_t a, b;
        if (c.steps == 1 && src(c.first.src, a) && src(c.step[0].right.src, b) &&
            c.step[0].word_src == Src::global && c.step[0].operation < op_none) {
            e.value = shaped_table[a][b][c.step[0].operation];
        } else if (c.steps == 1 && c.step[0].word_src == Src::global) {
            // Index paths and parens among constants and words.
            int x = chain1_index(c.first.src), y = chain1_index(c.step[0].right.src);
            if (x >= 0 && y >= 0) e.value = chain1_table[x][y];
        } else if (c.steps > 1 && src(c.first.src, a)) {
            // simple_slot's operands: constants and words, a method body's fields among them.
            bool simple = true;
            for (uint32_t i = 0; simple && i < c.steps; ++i)
                simple = c.step[i].word_src == Src::global && src(c.step[i].right.src, b);
            if (simple) {
                bool constants = true, integers = true;
                for (uint32_t i = 0; constants && i < c.steps; ++i) {
                    constants = c.step[i].right.src == Src::constant;
                    integers = integers && constants && cell::is(c.step[i].right.cell, T_integer);
                }
                e.value = integers ? value_chain_integers : constants ? value_chain_constants : value_chain_simple;
            }
        }
        break;
    }
    case NodeKind::paren: e.value = value_paren; break;
    case NodeKind::pure_call:
        // pick's and select's two arguments, the other callees' one (build.cpp's pure_op_of).
        e.value = static_cast<Call&>(e).args == 1 ? value_pure_call<1> : value_pure_call<2>;
        break;
    default: break;
    }
    e.push = push_pure;
}

// A condition's TruthFn: where its value is a comparison that value_shaped or
// value_chain_integers answers, the truth of the same; else none.
TruthFn truth_of(const Expr& cond) {
    if (cond.kind != NodeKind::chain) return nullptr;
    const Chain& c = static_cast<const Chain&>(cond);
    if (c.steps == 0 || !comparison(c.step[c.steps - 1].operation)) return nullptr;
    if (cond.value == value_chain_integers) {
        bool word = c.first.src == Src::global || c.first.src == Src::local;
        if (c.steps == 2 && word && !comparison(c.step[0].operation))
            return pair_table[c.first.src == Src::local][c.step[0].operation][c.step[1].operation - op_equal];
        return truth_chain_integers;
    }
    int a = shaped_index(c.first.src), b = shaped_index(c.step[0].right.src);
    uint8_t op = c.step[0].operation;
    if (c.steps != 1 || a < 0 || b < 0 || cond.value != shaped_table[a][b][op]) return nullptr;
    return truth_table[a][b][op - op_equal];
}

}  // namespace kov::interp
