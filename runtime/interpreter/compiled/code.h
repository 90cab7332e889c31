// What the runners of nodes that run code share: code.cpp's (code chains and parens, statements
// that run code, the choice of runner for each node kind), calls.cpp's (calls and the runs of
// function bodies) and conditionals.cpp's (conditionals and the frameless runs of blocks).
// Inline here: the runs of a block's statements from its form that a function's body or a
// branch takes, the walker's infix loop after a whole expression's code ran, and a
// conditional's first part in pieces, which a function's body run without its frames runs
// inline as conditionals do. Every run reads and checks what the walker would read, in the
// walker's order, and leaves frames, pushes, results and `current` as the walker would leave
// them wherever code runs (tree.h).
//
// Moving memory: code run by a node may move every series and collect; nodes stay (their
// form's run is in progress), cells of the code are read through node and index, and what a
// node needs after its code ran is copied to the native stack before it runs (a collection
// that evacuates node frames rewrites no ids kept in C++ memory, but pins those on the stack).
#pragma once
#include <cstdint>

#include "runtime/interpreter/compiled/reading.h"

namespace kov::interp {

// The block's `current` while a compiled statement that runs code runs, as the walker's block
// loop would have it; put back on every way out.
struct StatementPosition : RestorePosition {
    StatementPosition(bool user, uint32_t type, Node code, uint32_t pos) : RestorePosition(user) {
        if (active) {
            current_depth = stack::depth();
            cell::store(current, type, pos, code, 0);
        }
    }
};

// Whether frame d is the evaluation frame of the body `code` of the function whose frame lies
// just below it: a return there, as the body's last expression, ends the body.
inline bool body_frame(Node code, uint32_t d) {
    return d >= 2 && stack::frame_at(d).kind == stack::eval && stack::frame_at(d).saved_values == code &&
           (stack::frame_at(d - 1).kind & stack::return_target);
}
// Whether a return whose value ends at next in `code` (run up to end), frame d being the one
// below the return's own, ends its function's body: the block's last expression, the block
// the body (body_frame).
inline bool ends_body(Node code, uint32_t end, uint32_t next, uint32_t d) {
    return next >= clip(code, end) && body_frame(code, d);
}

// A call that resumed a paused trace (`trace true`, or a function that calls it) shows its
// return as the walker's call does, which looks at tracing once a call is done: fired in the
// call's frame, its value at the argument base; pos: where the call ended, ref: the word that
// names it, or its path (code.cpp). Only a trace run, paused, can be resumed: tracing is off
// before the call, or the node would not have run.
[[gnu::cold, gnu::noinline]] void resumed_return(Node cells, uint32_t pos, const Cell& ref);
// The same for a call named by a word, the word its frame is labelled with: the hot runs (a
// conditional's) keep nothing more for it.
[[gnu::cold, gnu::noinline]] void resumed_return(Node cells, uint32_t pos);

// The rest of a function's body from pos once its statements' run stopped there: the walker's
// (calls.cpp).
[[gnu::noinline]] void walk_body_rest(Node code, uint32_t pos, uint32_t end, Cell* result);

// run_statements inline, for the hot runs (a function's body, a branch): from a first
// statement compiled already; anything else takes run_statements.
[[gnu::always_inline]] inline uint32_t statements_from(code_cache::Form& f, uint32_t type, Node code, uint32_t pos,
                                                       uint32_t end, Cell* result) {
    if (pos >= end || pos >= f.cells) [[unlikely]] return pos;
    Stmt* s = f.at[pos];
    if (!s || s == code_cache::walker_statement || !stack::room()) [[unlikely]]
        return run_statements(f, type, code, pos, end, result);
    code_cache::Running running(&f);
    Block b{&f, code, type, end, result};
    code_cache::Epoch epoch = code_cache::epoch;
    for (;;) {
        if (s->next > end) [[unlikely]] return pos;
        uint32_t n = s->run(*s, b);
        if (n >= end) [[likely]] {
            if (n != miss) [[likely]] return ran_to_end;
            if (!f.dead) missed(f, code, *s);
            return pos;
        }
        if (stack::exiting()) return ran_to_end;
        stack::values.top = result + 1;
        if (epoch != code_cache::epoch) [[unlikely]] {
            if (f.dead) return n < clip(code, end) ? n : ran_to_end;
            epoch = code_cache::epoch;
        }
        pos = n;
        s = f.at[pos];
        if (!s) return run_statements(f, type, code, pos, end, result);
        if (s == code_cache::walker_statement) return pos;
    }
}

// The statements from pos in a result cell of their own, reserved as eval_frameless reserves
// it (the argument base while they run, its value copied down into the caller's at the end),
// the walker going on where the form stops. in_room: the result cell lies within the room the
// caller made sure of (stack::push's checked), and the caller checked the C stack in the same
// C frame (this is inlined into it).
template <bool in_room = false>
[[gnu::always_inline]] inline void statements_in_result(code_cache::Form& f, uint32_t type, Node code, uint32_t pos,
                                                        uint32_t end) {
    collector::RootNode keep(code);
    if constexpr (!in_room) check_depth();
    Cell* caller = stack::values.args;
    Cell* result = stack::reserve<!in_room>();
    stack::values.args = result;
    uint32_t p = statements_from(f, type, code, pos, end, result);
    if (p != ran_to_end && p < clip(code, end)) walk_rest(type, code, p, end, result);
    stack::values.args = caller;
    stack::values.top = result + 1;
    *caller = *result;
}

// Stops of frameless runs in a row, at statements of the body that run code, after which a
// call's body runs in its frames from the start (Call::frameless_stops).
constexpr uint8_t frameless_stops_allowed = 8;

// The value a `return value` statement (a lone call of return with a pure argument) returns,
// as the call would give it to the native: false, having done nothing, where the call must
// run (an argument the walker must read, a word that no longer holds return).
inline bool return_value(const Call& c, uint32_t end, Cell& v) {
    const Arg& a = c.arg[0];
    const Cell* held = context::bound_slot(c.head);
    if (!held || !cell::same_bits(*held, c.fn) || !a.expr->value(*a.expr, v) ||
        !tail_clear(a.expr->tail, a.expr->next, end))
        return false;
    return takes(a, v);
}

// A conditional's branch as the native's do_block runs it (eval_body), the native's frame
// pushed around it: from `left`, the first statement not run in place (the value so far in
// `sofar`).
// bf: the branch's form, where eval_body would run it compiled (no checking, tracing or
// interrupt), else null. in_room: as for statements_in_result.
template <bool in_room>
[[gnu::always_inline]] inline void branch_rest(code_cache::Form* bf, const Cell& branch, uint32_t start, uint32_t left,
                                               uint32_t end, const Cell& sofar) {
    stack::keep();
    if (left == start) {
        // eval_body's way, its form known: a branch whose first statement runs code runs in a
        // result cell of its own from the start, as eval_frameless runs it.
        if (bf && start < bf->cells && stack::room()) {
            Stmt* s = bf->at[start];
            if (s && s != code_cache::walker_statement && !s->pure && s->kind != NodeKind::conditional) {
                statements_in_result<in_room>(*bf, T_block, series::node_of(branch), start, end);
                return;
            }
            if (run_frameless(*bf, branch, T_block, start, end)) return;
        }
        return eval_body(branch);
    }
    *stack::values.args = sofar;
    continue_frameless(bf, branch, left, end, stack::values.top);
}

// The second part of a conditional, once its branch did not run in place whole: the native's
// frame pushed as call pushes it (its condition and blocks), the rest of the branch in it.
// in_room: the caller made sure of the room for the cells and the frame pushed here and for the
// branch's result cell (stack::push's checked), and checked the C stack in the same C frame.
template <bool in_room = false>
[[gnu::always_inline]] inline uint32_t in_frame(const CondStmt& s, Block& b, const CondState& c) {
    // The node stays while its form runs (every caller's form is Running): read in place.
    const Cell& branch = s.branch[c.chosen].block;
    Tail tail = s.tail;
    uint32_t next = s.next, blocks = s.blocks;
    Cell* result = b.result;
    Cell sofar = *result;
    StatementPosition position(b.moves_current(), b.type, b.code, s.pos);
    if constexpr (!in_room) check_depth();
    Cell* slot = stack::push<!in_room>(s.native);
    stack::push_frame<!in_room>(stack::interp_native, &s.head);
    stack::push<!in_room>(c.condition);
    // The blocks as the native's call fetched them, before the branch ran: as they were
    // compiled, no code having run since the form was found to hold.
    stack::push<!in_room>(s.branch[0].block);
    if (blocks == 2) stack::push<!in_room>(s.branch[1].block);
    branch_rest<in_room>(c.form, branch, c.start, c.left, c.branch_end, sofar);
    if (trace::active) [[unlikely]] resumed_return(b.code, next);
    end_call<true>(slot);
    // The branch's code may have given the word after the statement an operator, which the
    // walker's look-ahead would now apply to the native's result: the walker's loop does it.
    if (tail.lookahead && !stack::exiting() && op_follows(tail)) {
        next = continue_infix(b.code, next, clip(b.code, b.end), slot);
        stack::values.top = slot + 1;
    }
    *result = *slot;
    stack::values.top = slot;
    return next;
}

// `return value` (s) where it ends the block (code, run up to end): the value returned, into
// v; else false, having done nothing (calls.cpp).
[[gnu::noinline]] bool body_return(const Stmt& s, Node code, uint32_t end, Cell& v);
// Where a branch (its form bf, up to branch_end) goes on from left with `return value` as its
// last statement: the value returned, into v; else false, having done nothing (calls.cpp).
[[gnu::noinline]] bool branch_return(const code_cache::Form& bf, uint32_t left, uint32_t branch_end, Cell& v);

// After a whole expression's code ran (its value at start, pushed): done at its compiled end
// when the nodes still hold and no operator follows; else the walker's infix loop goes on from
// where it ended.
[[gnu::always_inline]] inline Ran after_code(Ran r, Where& w, Cell* start, uint32_t end_at, const Tail& tail,
                                             uint32_t& next) {
    if (r == Ran::done && !stack::exiting() && w.holds() && tail_clear(tail, end_at, w.end)) {
        next = end_at;
        return Ran::done;
    }
    if (!stack::exiting()) next = continue_infix(w.cells, next, clip(w.cells, w.end), start);
    stack::values.top = start + 1;
    return Ran::walked;
}

// A conditional statement's first part, which runs no code: the head word must still hold the
// native, the word after the blocks no operator; the condition's value chooses the branch as
// the native chooses it; a branch whose statements run in place runs so (run_in_place). done:
// the statement ran whole; miss: nothing was done; more: the rest of the branch must run in
// the native's frame (conditional_in_frame, with what c keeps).
// The condition's choice, as the native makes it: more, with the branch chosen (and the
// condition) in c; done where none is the statement's value (`if` or `unless` not taken); miss,
// having done nothing.
// cond: how the condition is read when it is a word alone (a flag, a refinement): Src::local or
// Src::global in an instance of their own, read inline; Src::expr for any condition.
template <Src cond>
[[gnu::always_inline]] inline CondStep choose_branch(const CondStmt& s, Block& b, CondState& c) {
    if (!head_holds(s, s.head_src, s.head, s.native)) return CondStep::miss;
    if (s.tail.lookahead && op_follows(s.tail)) return CondStep::miss;
    bool falsy;
    if (int truth; cond == Src::expr && s.truth && (truth = s.truth(*s.cond)) >= 0) [[likely]] {
        logic::make_at(c.condition, truth != 0);
        falsy = !truth;
    } else {
        if constexpr (cond != Src::expr) {
            if (!read_as<cond>(static_cast<const Chain&>(*s.cond).first, c.condition)) return CondStep::miss;
        } else if (s.cond->kind == NodeKind::operand) {
            if (!read(static_cast<const Chain&>(*s.cond).first, c.condition)) return CondStep::miss;
        } else if (!(s.cond->pure ? s.cond->value : s.call_value)(*s.cond, c.condition)) {
            return CondStep::miss;
        }
        // The native's choice (either's condition is never unset here: an operand holds a
        // value, and a call's value without frames is never unset).
        falsy = logic::falsy(c.condition);
    }
    uint32_t chosen;
    if (s.which == natives::index::either) {
        chosen = falsy ? 1 : 0;
    } else if (falsy == (s.which == natives::index::unless)) {
        chosen = 0;
    } else {
        none::make_at(*b.result);
        return CondStep::done;
    }
    c.chosen = chosen;
    return CondStep::more;
}

// The commonest branch, one pure statement, as start_branch last found it: while the epoch
// stays, the branch is its form's block as made, and that statement is its form's (or one it
// replaced after misses, which misses again and takes start_branch's way, finding the new one).
// Whether it ran; where not, nothing was done. Only where no form is checked, nothing traced
// and no interrupt is up (start_branch's `plain`).
[[gnu::always_inline]] inline bool run_only(const CondStmt& s, Block& b, uint32_t chosen) {
    const Branch& br = s.branch[chosen];
    if (br.only_checked != code_cache::epoch) return false;
    const Stmt* only = br.found;
    // The branch's own run given this run's result cell: no code runs before the statement has
    // used it, so no other run of the branch can set it meanwhile.
    br.only.result = b.result;
    return only->run(*const_cast<Stmt*>(only), br.only) != miss;
}

// A branch whose first statement runs code (or is `return value`), as start_branch last found
// it and the branch's form still has it: what start_branch leaves for the second part, into c
// (nothing runs in place before such a statement); else false, having done nothing. Where
// start_branch's `plain` holds.
[[gnu::always_inline]] inline bool code_first(const CondStmt& s, CondState& c) {
    const Branch& br = s.branch[c.chosen];
    if (br.code_checked != code_cache::epoch) return false;
    code_cache::Form* f = br.form.form;
    uint32_t start = series::position_of(br.block);
    if (start >= f->cells || f->at[start] != br.found) return false;
    c.form = f;
    c.start = c.left = start;
    c.branch_end = f->cells;
    return true;
}

// start_branch out of line, for a frameless body's run (which then saves no registers for it)
// (conditionals.cpp).
[[gnu::noinline]] CondStep branch_start(const CondStmt& s, Block& b, CondState& c);

// calls.cpp: whether an expression that runs code is of a shape frameless_value may have
// without frames, and that value.
bool may_be_frameless(const Expr& e);
bool frameless_value(const Expr& e, uint32_t end, Cell& v);

// The runner of a call node, by its shape (calls.cpp); the runner of a conditional statement
// (conditionals.cpp) and the value of its condition where that is a call of a function that may
// run without frames (CondStmt::call_value; calls.cpp), else null.
void choose_call_runner(Call& c);
void choose_conditional_runner(CondStmt& s);
ValueFn condition_call_value(const Call& k);

}  // namespace kov::interp
