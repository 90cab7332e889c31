// The runners of conditionals (`if`, `unless`, `either` with written blocks): the first part,
// which runs no code (the condition's choice, a branch whose statements run in place), and the
// second, the rest of the branch in the native's frame; a condition that runs code; a count
// loop's iterations of a body that is one such conditional; the rest of a frameless block run
// once it met a statement that runs code; and the rest of a function's body in its frames once
// its frameless run stopped.
//
// Moving memory: as code.h says.
#include "runtime/interpreter/compiled/code.h"

namespace kov::interp {

namespace {

// The statements of a branch from its start that run in place: pure statements of its form,
// which run no code and raise nothing, so the native's frame, which the walker would have pushed
// around them, shows nowhere. Their values go into result. Gives the position of the first
// statement left (its end when all ran, its start when none did).
[[gnu::noinline]] uint32_t run_in_place(code_cache::Form& f, Node code, uint32_t pos, uint32_t end, Cell* result) {
    Block b{&f, code, T_block, end, result};
    while (pos < end) {
        Stmt* s = f.at[pos];
        if (!s) {
            s = compile_statement(f, code, pos);
            f.at[pos] = s;
        }
        if (s == code_cache::walker_statement || !s->pure || s->next > end) break;
        uint32_t n = s->run(*s, b);
        if (n == miss) {
            missed(f, code, *s);
            break;
        }
        pos = n;
    }
    return pos;
}

// A conditional statement ending a function's body (the body's frame the innermost), whose
// branch goes on, after the statements run in place, with `return value` ending the branch:
// that value is the conditional's, and so the body's, as the native's exit would carry it
// there; nothing else would run between. false, having done nothing, where the branch must run
// in the native's frame.
[[gnu::noinline]] bool branch_returns(code_cache::Form& bf, uint32_t left, uint32_t branch_end, const CondStmt& s,
                                      Block& b) {
    if (check_forms || os::interrupt_flag || !ends_body(b.code, b.end, s.next, stack::depth())) return false;
    return branch_return(bf, left, branch_end, *b.result);
}

}  // namespace

// The rest of a frameless block run from pos (eval_body's way, its value so far in the
// argument base), once it met a statement that runs code: the body's result cell reserved as
// eval_frameless reserves it (its statements' frames then stand as deep as under the walker),
// its statements run from the form, the walker's loop from the first one left. The value is
// left pushed at top, as eval_body leaves it.
void continue_frameless(code_cache::Form* f, const Cell& block, uint32_t pos, uint32_t end, Cell* top, bool walk,
                        const CondStmt* cond, const CondState* state) {
    Node code = series::node_of(block);
    collector::RootNode keep(code);  // as eval_frameless keeps its block
    uint32_t type = cell::is(block, T_paren) ? T_paren : T_block;
    stack::values.top = top;
    check_depth();
    Cell* caller = stack::values.args;
    Cell* result = stack::reserve();
    *result = *caller;
    stack::values.args = result;
    if (cond) {
        code_cache::Running running(f);
        Block b{f, code, type, end, result};
        pos = conditional_in_frame(*cond, b, *state);
        if (stack::exiting() || pos >= end) pos = ran_to_end;
        else stack::values.top = result + 1;
        if (pos != ran_to_end && f->dead) walk = true;
    }
    if (pos != ran_to_end && f && !walk && stack::room()) pos = run_statements(*f, type, code, pos, end, result);
    if (pos != ran_to_end && pos < clip(code, end)) walk_rest(type, code, pos, end, result);
    stack::values.args = caller;
    stack::values.top = result + 1;
    *caller = *result;
}

// Out of line: a conditional whose branch ran in place saves no registers for it.
[[gnu::noinline]] uint32_t conditional_in_frame(const CondStmt& s, Block& b, const CondState& c) {
    return in_frame(s, b, c);
}

namespace {
// The rest of a conditional's first part once choose_branch chose the branch. plain: no form
// checked, nothing traced, no interrupt up.
[[gnu::always_inline]] inline CondStep start_branch(const CondStmt& s, Block& b, CondState& c, bool plain) {
    const Branch& br = s.branch[c.chosen];
    br.only_checked = br.code_checked = Branch::unfound;
    Node bcode = series::node_of(br.block);
    uint32_t start = series::position_of(br.block);
    c.start = start;
    code_cache::Form* f = plain ? br.form.of(bcode) : nullptr;
    c.form = f;
    if (!f) {
        c.left = start;
        c.branch_end = tail_index(bcode);
        return CondStep::more;
    }
    // While the form holds, the branch is its block as made.
    uint32_t end = f->cells;
    c.branch_end = end;
    // The commonest branches: one pure statement, or a first statement that runs code (which
    // nothing runs in place before, and which ends the branch by a return only as its kind).
    if (start < end) {
        Stmt* first = f->at[start];
        if (first && first != code_cache::walker_statement) [[likely]] {
            if (first->pure && first->next == end) [[likely]] {
                Block in{f, bcode, T_block, end, b.result};
                if (first->run(*first, in) != miss) [[likely]] {
                    br.found = first;
                    br.only = Block{f, bcode, T_block, end, nullptr};
                    br.only_checked = code_cache::epoch;
                    return CondStep::done;
                }
                missed(*f, bcode, *first);
                c.left = start;
                return CondStep::more;
            }
            if (!first->pure) {
                br.found = first;
                br.code_checked = code_cache::epoch;
                if (first->kind != NodeKind::ending_return) {
                    c.left = start;
                    return CondStep::more;
                }
            }
        }
    }
    c.left = run_in_place(*f, bcode, start, end, b.result);
    if (c.left >= end && c.left > start) return CondStep::done;
    if (branch_returns(*f, c.left, end, s, b)) return CondStep::done;
    return CondStep::more;
}

}  // namespace

// start_branch out of line, for a frameless body's run (which then saves no registers for it).
[[gnu::noinline]] CondStep branch_start(const CondStmt& s, Block& b, CondState& c) {
    return start_branch(s, b, c, !traced_or_checked() && !os::interrupt_flag);
}

namespace {
template <Src cond = Src::expr>
[[gnu::always_inline]] inline CondStep start_conditional(const CondStmt& s, Block& b, CondState& c) {
    CondStep step = choose_branch<cond>(s, b, c);
    if (step != CondStep::more) return step;
    if (!traced_or_checked() && !os::interrupt_flag && run_only(s, b, c.chosen)) [[likely]]
        return CondStep::done;
    return branch_start(s, b, c);
}
}  // namespace

CondStep conditional_start(const CondStmt& s, Block& b, CondState& c) { return start_conditional(s, b, c); }

// A plain run's (no form checked, nothing traced), which stays one while each iteration runs
// whole in place, running no code: the interrupt, looked at as each begins, is all that is left
// of start_conditional's `plain`.
CondStep count_conditionals(const CondStmt& s, Block& b, Cell* counter, int64_t& i, int64_t n, CondState& c) {
    // The count in a register: the stores of the runs could be into i, as far as the compiler
    // can tell.
    int64_t k = i;
    CondStep step;
    for (;;) {
        if (!begin_count(counter, k, n)) {
            step = CondStep::done;
            break;
        }
        step = choose_branch<Src::expr>(s, b, c);
        if (step == CondStep::more) [[likely]] {
            if (run_only(s, b, c.chosen)) [[likely]] continue;
            step = branch_start(s, b, c);
        }
        if (step != CondStep::done) [[unlikely]] break;
    }
    i = k;
    return step;
}

namespace {

// A compiled conditional's call once its condition is pushed in the native's frame (slot: the
// native's cell): the blocks pushed as they stand and the native run, as fetch_and_run pushes
// blocks that no operator follows and runs the native; any other shape takes fetch_and_run's
// way from the condition on. The frame popped; gives the position after the call.
uint32_t conditional_rest(Cell* slot, const Cell& fn, Node code, uint32_t pos, uint32_t end, const Cell& word) {
    if (!stack::exiting()) {
        uint32_t blocks = function::entry_index(fn) == natives::index::either ? 2 : 1;
        Cursor c = cursor(code, end);
        // A block that an operator may follow is an expression: call's way decides.
        bool plain = pos + blocks <= c.limit && (pos + blocks == c.limit || !cell::is(c.cells[pos + blocks], T_word));
        for (uint32_t k = 0; plain && k < blocks; ++k) plain = cell::is(c.cells[pos + k], T_block);
        if (plain) {
            for (uint32_t k = 0; k < blocks; ++k) stack::push(c.cells[pos + k]);
            pos += blocks;
            natives::Args args(no_refinements_given);
            natives::table[function::entry_index(fn)](args);
        } else {
            pos = fetch_and_run<false>(*slot, code, pos, end, &word, CallHow{}, 1);
        }
    }
    if (trace::active) [[unlikely]] resumed_return(code, pos);
    end_call<true>(slot);
    return pos;
}

// A conditional whose condition runs code: the native's frame pushed first, as call pushes
// it, then the condition evaluated in it; the native runs with its blocks as conditional_rest
// gives them, or, once the condition's code has changed what the node was made from,
// fetch_and_run goes on from the condition's end.
[[gnu::noinline]] uint32_t run_code_conditional(const CondStmt& s, Block& b) {
    if (trace::active) return miss;
    Cell fn = s.native, word = s.head;
    Tail tail = s.tail;
    uint32_t blocks_at = s.blocks_at, blocks = s.blocks, next = s.next;
    const Expr& cond = *s.cond;
    Where w{b.form, code_cache::epoch, b.code, b.end};
    StatementPosition position(b.moves_current(), b.type, b.code, s.pos);
    check_depth();
    Cell* result = b.result;
    Cell* slot = stack::push(fn);
    stack::push_frame(stack::interp_native, &word);
    uint32_t q;
    Ran r = cond.push(cond, w, q);
    if (r == Ran::failed) {
        stack::drop_frame();
        stack::values.top = slot;
        return miss;
    }
    // The blocks are taken as written only while the word after them holds no operator, which
    // the condition's code may have given it (the walker then fetches the last block as an
    // argument, which the operator takes).
    if (r == Ran::walked || stack::exiting() || !w.holds() || (tail.lookahead && op_follows(tail))) {
        next = conditional_rest(slot, fn, b.code, q, b.end, word);
        if (!stack::exiting()) next = continue_infix(b.code, next, clip(b.code, b.end), slot);
    } else {
        for (uint32_t i = 0; i < blocks; ++i) stack::push(at(b.code, blocks_at + i));
        natives::Args args(no_refinements_given);
        natives::table[function::entry_index(fn)](args);
        if (trace::active) [[unlikely]] resumed_return(b.code, next);
        end_call<true>(slot);
        // The code may have given the word after the statement an operator.
        if (tail.lookahead && !stack::exiting() && op_follows(tail))
            next = continue_infix(b.code, next, clip(b.code, b.end), slot);
    }
    *result = *slot;
    stack::values.top = slot;
    return next;
}

// A conditional statement into the result cell, as call and fetch_and_run run the native. An
// instance for a condition that is a word of the running function or a global word alone
// (start_conditional's cond), which runs no code.
template <Src cond = Src::expr>
uint32_t run_conditional(Stmt& st, Block& b) {
    const CondStmt& s = static_cast<const CondStmt&>(st);
    if (cond == Src::expr && !s.cond->pure) [[unlikely]] {
        if (s.call_value) {
            // Its condition's call run without frames where it can be (value_frameless_call).
            CondState c;
            CondStep step = start_conditional(s, b, c);
            if (step == CondStep::done) return s.next;
            if (step == CondStep::more) return conditional_in_frame(s, b, c);
        }
        const Cell* native = context::bound_slot(s.head);
        if (!native || !cell::same_bits(*native, s.native) || (s.tail.lookahead && op_follows(s.tail)))
            return miss;
        return run_code_conditional(s, b);
    }
    CondState c;
    CondStep step = start_conditional<cond>(s, b, c);
    if (step == CondStep::miss) return miss;
    if (step == CondStep::done) return s.next;
    return conditional_in_frame(s, b, c);
}

}  // namespace

// A conditional's runner: an instance for a condition that is a word of the running function or
// a global word alone, read inline; the truth of a comparison of integers; the value of a
// condition that calls a function that may run without frames.
void choose_conditional_runner(CondStmt& s) {
    const Expr& cond = *s.cond;
    Src src = cond.kind == NodeKind::operand ? static_cast<const Chain&>(cond).first.src : Src::expr;
    s.run = src == Src::local    ? run_conditional<Src::local>
            : src == Src::global ? run_conditional<Src::global>
                                 : run_conditional<>;
    s.cond_src = src;
    s.truth = truth_of(cond);
    if (cond.kind == NodeKind::call) s.call_value = condition_call_value(static_cast<const Call&>(cond));
}

}  // namespace kov::interp
