// The runners of code chains (a chain whose terms run code, each operator called as the walker
// calls it), of parens that run code, and of statements that run code (an expression, `return
// value` ending a block); and the choice of runner for each node kind, the pure ones' handed to
// pure.cpp, the value statements' to statements.cpp, the calls' to calls.cpp and the
// conditionals' to conditionals.cpp. Every run reads and checks what the walker would read, in
// the walker's order, and leaves frames, pushes, results and `current` as the walker would leave
// them wherever code runs (tree.h).
//
// Moving memory: as code.h says.
#include "runtime/interpreter/compiled/code.h"
#include "runtime/interpreter/compiled/operators.h"

namespace kov::interp {

void resumed_return(Node cells, uint32_t pos, const Cell& ref_in) {
    Cell ref = ref_in;
    collector::Root keep(ref);
    trace::fire(trace::ev_return, cells, T_block, static_cast<int32_t>(pos), stack::values.args, &ref);
}

void resumed_return(Node cells, uint32_t pos) {
    const stack::Frame& f = stack::top_frame();
    Node ctx = f.word_context;
    int32_t index = ctx && context::is_context(ctx) ? context::find_word(ctx, f.symbol, false) : -1;
    resumed_return(cells, pos, word::cell_of(T_word, f.symbol, index < 0 ? 0 : ctx, index));
}

namespace {

// A paren that runs code, run as eval_frameless runs it: its result cell, its own `current`.
[[gnu::always_inline]] inline Ran code_paren(const Expr& e, Where& w, uint32_t& next) {
    const Paren& ps = static_cast<const Paren&>(e);
    if (!ps.paren.holds() || os::interrupt_flag) return Ran::failed;
    Node pn = ps.paren.series;
    uint32_t paren_next = ps.next;
    Tail tail = ps.tail;
    bool whole = ps.whole;
    check_depth();
    Cell* caller_args = stack::values.args;
    Cell* result = stack::reserve();
    stack::values.args = result;
    collector::RootNode keep(pn);
    uint32_t p;
    Ran r;
    {
        StatementPosition position(w.form->user, T_paren, pn, ps.at);
        Where inner{w.form, w.epoch, pn, ps.inner->next, &ps.paren};
        r = ps.inner->push(*ps.inner, inner, p);
        w.epoch = inner.epoch;
    }
    if (r == Ran::failed) {
        stack::values.args = caller_args;
        stack::values.top = result;
        return Ran::failed;
    }
    *result = result[1];
    // Its code changed the paren: the walker's loop runs the rest of it.
    if (r == Ran::walked && !stack::exiting() && p < tail_index(pn)) {
        stack::values.top = result + 1;
        run_expressions_as<false, false>(T_paren, pn, p, tail_index(pn), result);
    }
    stack::values.args = caller_args;
    stack::values.top = result + 1;
    next = paren_next;
    if (!whole || (!tail.lookahead && code_cache::epoch == w.epoch && !trace::active)) [[likely]] return Ran::done;
    return after_code(Ran::done, w, result, paren_next, tail, next);
}
Ran push_code_paren(const Expr& e, Where& w, uint32_t& next) { return code_paren(e, w, next); }

// A chain's step whose right operand runs code, done without frames where frameless_value has
// that operand (the operator's frame then shows nowhere either) and the operation is one in
// place: the answer into left. false, having done nothing to be seen; after a few in a row, the
// step is tried only once in a while (Step::frameless_wait).
[[gnu::always_inline]] inline bool frameless_step(const Step& s, uint32_t end, Cell& left) {
    if (Cell r, x; frameless_value(s.right.expr(), end, r) && number_operation(s.operation, left, r, x)) {
        s.frameless_misses = 0;
        left = x;
        return true;
    }
    if (s.frameless_misses < frameless_stops_allowed) ++s.frameless_misses;
    s.frameless_wait = 255;
    return false;
}

// An expression whose terms run code, as the walker's expression runs it; its value pushed.
// paren_first: its first operand is a paren that runs code (`(f x) + 1`), run inline; the
// statement's runner is this instance only where the builder made that operand so, and a
// chain's operands never change. frameless: a step's right operand that runs code is of a shape
// that frameless_step may do without frames (may_be_frameless), which is tried first.
template <bool paren_first = false, bool frameless = false>
[[gnu::always_inline]] inline Ran code_chain(const Expr& e, Where& w, uint32_t& next) {
    const Chain& c = static_cast<const Chain&>(e);
    Cell* start = stack::values.top;
    bool ran = false;  // code has run: a failed check hands the rest to the walker
    uint32_t p;
    uint32_t steps = c.steps;
    const Step* step = c.step;
    uint32_t chain_next = c.next;
    Tail tail = c.tail;
    // The walker's infix loop and look-ahead from position at, the value so far at start.
    auto walk_from = [&](uint32_t at) {
        next = stack::exiting() ? at : continue_infix(w.cells, at, clip(w.cells, w.end), start);
        stack::values.top = start + 1;
        return Ran::walked;
    };
    auto fail = [&](uint32_t at) {
        if (!ran) {
            stack::values.top = start;
            return Ran::failed;
        }
        return walk_from(at);
    };
    if (c.first.src == Src::expr && !c.first.expr().pure) {
        const Expr& t = c.first.expr();
        Ran r = paren_first ? code_paren(t, w, p) : t.push(t, w, p);
        if (r == Ran::failed) return Ran::failed;
        ran = true;
        if (r == Ran::walked || stack::exiting() || !w.holds()) return walk_from(p);
    } else {
        Cell v;
        if (!read(c.first, v)) return Ran::failed;
        stack::push(v);
    }
    for (uint32_t i = 0; i < steps; ++i) {
        // Read again after code ran: the nodes hold (checked), at the same addresses.
        const Step& s = step[i];
        uint32_t at = s.pos;
        if (!op_holds(s)) return fail(at);
        if (s.right.src == Src::expr && !s.right.expr().pure) {
            // call_as's way for an infix operator whose right operand runs code: its frame, the
            // left operand its first argument (which fetch_and_run checks for its type before
            // fetching the second: every operator compiled takes an integer or a float there),
            // the right operand evaluated, then the operation in place where both are numbers
            // it answers, else the operator called.
            if (!cell::is(*start, T_integer) && !cell::is(*start, T_float_)) return fail(at);
            uint8_t operation = s.operation;
            const Expr& right = s.right.expr();
            // A right operand whose calls run without frames: the operator's frame shows nowhere
            // either.
            if constexpr (frameless) {
                if ((s.frameless_misses < frameless_stops_allowed ||
                     (s.frameless_misses == frameless_stops_allowed && --s.frameless_wait == 0)) &&
                    frameless_step(s, w.end, *start))
                    continue;
            }
            Cell fn = op_function(s.op), label = s.word;
            check_depth();
            Cell* slot = start;
            stack::push(*slot);
            *slot = fn;
            stack::push_frame(stack::interp_native, &label);
            stack::values.args = slot + 1;
            stack::values.top = slot + 2;
            uint32_t q = right.next;
            Ran r = right.push(right, w, q);
            if (r == Ran::failed) q = eval_expression(w.cells, at + 1, clip(w.cells, w.end), Infix::stop, Result::push);
            if (!stack::exiting() && !number_operation(operation, slot[1], slot[2], slot[1]))
                q = fetch_and_run<false>(*slot, w.cells, q, w.end, &label, CallHow{.infix = true}, 2);
            if (trace::active) [[unlikely]] resumed_return(w.cells, q);
            end_call<true>(slot);
            ran = true;
            if (r != Ran::done || stack::exiting() || !w.holds()) return walk_from(q);
            continue;
        }
        Cell right;
        if (!read(s.right, right) || !number_operation(s.operation, *start, right, *start)) return fail(at);
    }
    if (!tail_clear(tail, chain_next, w.end)) return fail(chain_next);
    next = chain_next;
    return Ran::done;
}
template <bool frameless = false>
Ran push_code_chain(const Expr& e, Where& w, uint32_t& next) { return code_chain<false, frameless>(e, w, next); }

// An expression statement into the result cell (the argument base), as the walker's
// expression runs it; miss, having done nothing, where the walker must take it.
// chain: the expression is a code chain, run inline (paren_first: as code_chain has it).
template <bool chain, bool paren_first = false, bool frameless = false>
uint32_t run_code(Stmt& st, Block& b) {
    if (trace::active) return miss;
    const CodeStmt& s = static_cast<const CodeStmt&>(st);
    bool sets = s.sets;
    Cell target = s.target;
    const Expr& e = *s.expr;
    StatementPosition position(b.moves_current(), b.type, b.code, s.pos);
    Cell* start = stack::values.top;
    Where w{b.form, code_cache::epoch, b.code, b.end};
    uint32_t next;
    Ran r = chain ? code_chain<paren_first, frameless>(e, w, next) : e.push(e, w, next);
    if (r == Ran::failed) return miss;
    // The set is the statement's too: an error in it names the statement.
    if (sets && !stack::exiting()) {
        Cell value = *start;
        if (cell::is(value, T_unset)) error::fire(err::script_need_value, target);
        context::set(target, value);
    }
    *b.result = *start;
    stack::values.top = start;
    return next;
}

// return value ending a block: where the block runs as a function's body in its frame, the
// native's exit would only carry the value to the body's end, so the value is the body's last
// value; elsewhere the call runs.
uint32_t run_ending_return(Stmt& st, Block& b) {
    const CodeStmt& s = static_cast<const CodeStmt&>(st);
    Cell v;
    if (!trace::active && ends_body(b.code, b.end, s.next, stack::depth()) &&
        return_value(static_cast<const Call&>(*s.expr), b.end, v)) {
        *b.result = v;
        return s.next;
    }
    return run_code<false>(st, b);
}

}  // namespace

void run_in_result(code_cache::Form& f, uint32_t type, Node code, uint32_t pos, uint32_t end) {
    statements_in_result(f, type, code, pos, end);
}

// ---- runners by kind and shape ---------------------------------------------------------------------

// Whether a call's function (alone or in a paren) has a body that begins with a conditional (if,
// unless or either), as a recursive function's does: no one value, which frameless_value needs (unless the body
// is changed later, which leaves the call to its frames).
bool body_begins_conditional(const Expr& e) {
    if (e.kind == NodeKind::code_paren) return body_begins_conditional(*static_cast<const Paren&>(e).inner);
    if (e.kind != NodeKind::call) return false;
    const Cell& body = function::more(static_cast<const Call&>(e).fn)[0];
    if (!cell::is(body, T_block)) return false;
    uint32_t pos = series::position_of(body);
    Cursor c = cursor(series::node_of(body), 0xFFFFFFFFu);
    if (pos >= c.limit || !cell::is(c.cells[pos], T_word)) return false;
    const Cell* v = bound_value(c.cells[pos]);
    if (!v || !cell::is(*v, T_native)) return false;
    uint32_t k = function::entry_index(*v);
    return k == natives::index::if_ || k == natives::index::unless || k == natives::index::either;
}

// Whether a code chain has a step whose right operand runs code in a shape frameless_step may do
// without frames; the others are marked never to be tried.
bool frameless_steps(const Expr& e) {
    const Chain& c = static_cast<const Chain&>(e);
    bool any = false;
    for (uint32_t i = 0; i < c.steps; ++i) {
        const Step& s = c.step[i];
        if (s.right.src != Src::expr || s.right.expr().pure) continue;
        if (may_be_frameless(s.right.expr()) && !body_begins_conditional(s.right.expr())) any = true;
        else s.frameless_misses = Step::never_frameless;
    }
    return any;
}

void choose_runner(Expr& e) {
    switch (e.kind) {
    case NodeKind::operand:
    case NodeKind::chain:
    case NodeKind::paren:
    case NodeKind::pure_call: choose_pure_runner(e); return;
    case NodeKind::code_chain: e.push = frameless_steps(e) ? push_code_chain<true> : push_code_chain<false>; break;
    case NodeKind::code_paren: e.push = push_code_paren; break;
    case NodeKind::call: choose_call_runner(static_cast<Call&>(e)); break;
    default: break;
    }
}

void choose_runner(Stmt& s) {
    switch (s.kind) {
    case NodeKind::value_statement:
    case NodeKind::counter: choose_value_runner(s); break;
    case NodeKind::code_statement: {
        const Expr& e = *static_cast<CodeStmt&>(s).expr;
        if (e.kind != NodeKind::code_chain) {
            s.run = run_code<false>;
        } else {
            const Operand& first = static_cast<const Chain&>(e).first;
            bool paren = first.src == Src::expr && first.expr().kind == NodeKind::code_paren;
            if (frameless_steps(e)) s.run = paren ? run_code<true, true, true> : run_code<true, false, true>;
            else s.run = paren ? run_code<true, true> : run_code<true>;
        }
        break;
    }
    case NodeKind::ending_return: s.run = run_ending_return; break;
    case NodeKind::conditional: choose_conditional_runner(static_cast<CondStmt&>(s)); break;
    default: break;
    }
}

}  // namespace kov::interp