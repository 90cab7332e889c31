// The runners of calls: of functions, natives, actions and routines, and of objects' functions
// through paths; the runs of a called function's body (from its form, begun without its frames,
// or run whole without any frames where a condition or an operator's operand calls it, its body
// one statement); and the choice of runner for each call's shape.
//
// Moving memory: as code.h says. A body run without any frames allocates nothing: the values it
// leaves in C++ locals stay.
#include <algorithm>
#include <cstring>

#include "runtime/datatypes/map.h"
#include "runtime/datatypes/string.h"
#include "runtime/interpreter/compiled/code.h"
#include "runtime/interpreter/compiled/operators.h"
#include "runtime/interpreter/function_entries.h"
#include "runtime/interpreter/routines.h"

namespace kov::interp {

[[gnu::noinline]] void walk_body_rest(Node code, uint32_t pos, uint32_t end, Cell* result) {
    run_expressions_as<false, false>(T_block, code, pos, end, result);
}

namespace {

// resumed_return for a call node: named by its head word, or by its path (refinements, a
// method), which stands at the node's position.
[[gnu::cold, gnu::noinline]] void call_returned(const Call& c, Node cells, uint32_t pos) {
    Cell ref = c.head;
    if (c.has_path || c.method) {
        Cursor k = cursor(cells, 0xFFFFFFFFu);
        if (c.pos < k.limit && in(cell::type(k.cells[c.pos]), ANY_PATH)) ref = k.cells[c.pos];
    }
    resumed_return(cells, pos, ref);
}

// A function's body form and where its statements start, found again whenever the epoch moved
// (while it stays, the function's body is that form's block, unchanged); null where the body
// has none (or the walker alone runs).
[[gnu::always_inline]] inline code_cache::Form* body_of(const Cell& fn, const Call& c, uint32_t& pos) {
    code_cache::Form* f = c.body;
    pos = c.body_pos;
    if (c.body_checked != code_cache::epoch) [[unlikely]] {
        const Cell& body = function::more(fn)[0];
        f = nullptr;
        if (cell::is(body, T_block) && !walker_only) {
            f = code_cache::form_of(series::node_of(body));
            pos = series::position_of(body);
        }
        c.body = f;
        c.body_pos = pos;
        c.body_checked = code_cache::epoch;
        c.frameless_stops = 0;
    }
    return f;
}

// call_function for a function called from a node: its body's statements run straight from the
// body's form f (from pos), as eval_function_body's block run would run them. Anything else (no
// form, tracing asked for, a boot body not made yet) takes call_function.
[[gnu::always_inline]] inline void body_form_run(const Cell& fn, const Cell* name, code_cache::Form* f, uint32_t pos) {
    if (!f || trace::requested) [[unlikely]] return call_function(fn, name);
    // While the epoch stays, the body is the form's block as it was made.
    Node code = f->node;
    uint32_t end = f->cells;
    FunctionRun run(fn);
    {
        check_depth();
        stack::push_frame(stack::eval, nullptr);
        stack::top_frame().saved_values = code;
        Cell* result = stack::reserve();
        // run_expressions' way, its block's form known.
        if (traced_or_checked() || os::interrupt_flag) [[unlikely]] {
            if (trace::active) {
                run_expressions_traced(T_block, code, pos, end, result);
            } else if (os::interrupt_flag && stack::raise_interrupt()) {
                *result = unset::value;
            } else {
                if (check_forms) code_cache::note_run(code);
                uint32_t p = run_statements(*f, T_block, code, pos, end, result);
                if (p != ran_to_end) walk_body_rest(code, p, end, result);
            }
        } else {
            uint32_t p = statements_from(*f, T_block, code, pos, end, result);
            if (p != ran_to_end) [[unlikely]] walk_body_rest(code, p, end, result);
        }
        stack::unwind_last<true>();
    }
    stack::set_return_flag(false);
    if (stack::exiting()) [[unlikely]] {
        uint32_t code_ = stack::consume(run.depth);
        if (code_ == stack::exit_return || code_ == stack::exit_exit) *stack::values.args = stack::pending.value;
    }
}

}  // namespace

[[gnu::noinline]] bool body_return(const Stmt& s, Node code, uint32_t end, Cell& v) {
    Cell r;
    if (s.next < clip(code, end) || !return_value(static_cast<const Call&>(*static_cast<const CodeStmt&>(s).expr), end, r))
        return false;
    v = r;
    return true;
}

[[gnu::noinline]] bool branch_return(const code_cache::Form& bf, uint32_t left, uint32_t branch_end, Cell& v) {
    if (left >= bf.cells) return false;
    const Stmt* t = bf.at[left];
    return t && t != code_cache::walker_statement && t->kind == NodeKind::ending_return &&
           body_return(*t, bf.node, branch_end, v);
}

namespace {

// The rest of a function's body in its frames, once its frameless run (frameless_body) stopped
// at the statement at pos, or at the second part of the conditional there (cond, with what its
// first part left in state): the frames pushed as the call and call_function push them, the
// cells as the statements run so far left them (the result cell's value too), the rest run as
// run_statements would go on from there; then the frames popped, the value at slot. The
// function's words already read in the frame (the frameless run's RunningFunction). fn: the
// function called (c.fn, or the copy a method call found).
[[gnu::noinline]] void body_in_frames(const Call& c, const Cell& fn, Cell* slot, uint32_t frame, code_cache::Form& f,
                                      uint32_t pos, const CondStmt* cond, const CondState& state);

// A function's body run without its frames (the function's and its body's), as far as its
// statements run no code: pure statements, conditionals whose condition and branch run none,
// and `return value` ending the body or a branch. Those read the frame's cells and write its
// locals and the result cell, and look at no frame, so the frames, which the walker pushes,
// show nowhere; a return's value is the body's, as the native's exit would carry it to the
// function's frame, the return target of a body's statements. The first statement that would
// run code, or that the walker must take, has the rest run in the frames (body_in_frames), the
// cells as these statements left them. Gives true with the value at slot, the top after it;
// false having run nothing: no form, tracing, an interrupt, the checking hash, stacks without
// the room the frames would take, or a first statement that runs code.
// fn: the function called (c.fn, or the copy a method call found), its body's form f (null
// where it has none) from pos. frame: the frame's cells after the function's (at least one: a
// function without arguments or locals has the cell its call reserves there, unset); the result
// cell follows them.
[[gnu::always_inline]] inline bool frameless_body(const Call& c, const Cell& fn, code_cache::Form* f, uint32_t pos,
                                                  Cell* slot, uint32_t frame) {
    if (!f || any_attention() || os::interrupt_flag) [[unlikely]] return false;
    if (c.frameless_stops >= frameless_stops_allowed) return false;
    Cell* result = slot + 1 + frame;
    // Room for the frames the walker would push (and what the shortcuts in them keep), so that
    // both ways overflow at the same place.
    if (result + 1 + stack::shortcut_cells >= stack::values.end ||
        stack::frames.depth + 2 + stack::shortcut_frames >= stack::frame_capacity) [[unlikely]]
        return false;
    uint32_t end = f->cells;
    if (pos >= end) [[unlikely]] return false;
    Stmt* s = f->at[pos];
    if (!s || !s->frameless) return false;
    // The cells as the frames would have them (what the statements compile may allocate).
    *slot = fn;
    *result = unset::value;
    stack::values.top = result + 1;
    // The function's words read in its frame's cells (every word bound to a function's context
    // is read through `running` first, the builder's reads too); its context's values
    // reference, which only code reads, is set once code is to run (body_in_frames).
    RunningFunction run(fn, slot + 1, frame);
    Node code = f->node;
    Block b{f, code, T_block, end, result};
    for (;;) {
        if (s->next > end) [[unlikely]]
            break;
        uint32_t n;
        if (s->pure) {
            n = s->run(*s, b);
            if (n == miss) [[unlikely]] break;
        } else if (s->kind == NodeKind::conditional) {
            const CondStmt& cs = static_cast<const CondStmt&>(*s);
            CondState state;
            // start_conditional inline (no form is checked and nothing traced here: see above),
            // a condition that is a word of the function (a refinement) read as its own.
            CondStep step = cs.cond_src == Src::local ? choose_branch<Src::local>(cs, b, state)
                                                      : choose_branch<Src::expr>(cs, b, state);
            if (step == CondStep::more) {
                bool plain = !os::interrupt_flag;
                if (plain && run_only(cs, b, state.chosen)) {
                    step = CondStep::done;
                } else if (plain && code_first(cs, state)) {
                    step = CondStep::more;
                    // Where it is no `return value` (taken below), its frames now.
                    if (cs.branch[state.chosen].found->kind != NodeKind::ending_return) {
                        body_in_frames(c, fn, slot, frame, *f, pos, &cs, state);
                        return true;
                    }
                } else {
                    step = branch_start(cs, b, state);
                }
            }
            n = s->next;
            if (step != CondStep::done) {
                // A branch that goes on with `return value` as its last statement ends the body.
                if (step == CondStep::more && state.form && branch_return(*state.form, state.left, state.branch_end, *result)) {
                    n = end;
                } else {
                    body_in_frames(c, fn, slot, frame, *f, pos, step == CondStep::more ? &cs : nullptr, state);
                    return true;
                }
            }
        } else {
            // return value, the body's last statement (Stmt::frameless).
            if (!body_return(*s, code, end, *result)) break;
            n = end;
        }
        if (n >= end) {
            c.frameless_stops = 0;
            *slot = *result;
            stack::values.top = slot + 1;
            return true;
        }
        pos = n;
        s = f->at[pos];
        if (!s || !s->frameless) {
            if (c.frameless_stops < frameless_stops_allowed) ++c.frameless_stops;
            break;
        }
    }
    body_in_frames(c, fn, slot, frame, *f, pos, nullptr, CondState{});
    return true;
}

// The frames, and the cells pushed up to the branch's result cell, lie within the room that
// frameless_body made sure of: pushed unchecked.
[[gnu::noinline]] void body_in_frames(const Call& c, const Cell& fn, Cell* slot, uint32_t frame, code_cache::Form& f,
                                      uint32_t pos, const CondStmt* cond, const CondState& state) {
    Cell* result = slot + 1 + frame;
    Cell sofar = *result;
    code_cache::Running running(&f);
    *slot = fn;
    stack::values.top = slot + 1;
    // The function's frame marked as return target from the start (FunctionRun marks it once
    // pushed: nothing comes between that looks). Its own pop looks at no mark: none is cleared.
    auto kind = static_cast<stack::Kind>(stack::interp_function | stack::return_target);
    uint32_t depth = stack::push_frame<false>(kind, &c.head);
    stack::values.top = result;
    // FunctionRun's part that the frameless run has not done.
    ContextValues values(fn, slot + 1);
    Node code = f.node;
    uint32_t end = f.cells;
    check_depth();
    stack::push_frame<false>(stack::eval, nullptr);
    stack::top_frame().saved_values = code;
    stack::reserve<false>();
    *result = sofar;
    uint32_t p = pos;
    if (cond) {
        Block b{&f, code, T_block, end, result};
        uint32_t n = in_frame<true>(*cond, b, state);
        if (n >= end || stack::exiting()) {
            p = ran_to_end;
        } else {
            stack::values.top = result + 1;
            p = f.dead ? (n < clip(code, end) ? n : ran_to_end) : statements_from(f, T_block, code, n, end, result);
        }
    } else {
        p = statements_from(f, T_block, code, pos, end, result);
    }
    if (p != ran_to_end) walk_body_rest(code, p, end, result);
    stack::unwind_last<true>();
    if (stack::exiting()) [[unlikely]] {
        uint32_t code_ = stack::consume(depth);
        if (code_ == stack::exit_return || code_ == stack::exit_exit) *stack::values.args = stack::pending.value;
    }
    end_call<true>(slot);
}

// The body of the function the node names, through the node's reference to its form.
[[gnu::always_inline]] inline void function_body(const Cell& fn, const Cell* name, const Call& c) {
    uint32_t pos;
    code_cache::Form* f = body_of(fn, c, pos);
    body_form_run(fn, name, f, pos);
}

[[gnu::noinline]] void run_function(const Cell& fn, const Cell* name, const Call& c) { function_body(fn, name, c); }

// A method's function (one of many copies, each with a body of its own): its body's form, found
// at each call, and where its statements start; null where it has none.
[[gnu::always_inline]] inline code_cache::Form* method_body(const Cell& fn, uint32_t& pos) {
    const Cell& body = function::more(fn)[0];
    pos = 0;
    if (!cell::is(body, T_block) || walker_only) return nullptr;
    pos = series::position_of(body);
    return code_cache::form_of(series::node_of(body));
}
[[gnu::noinline]] void run_method(const Cell& fn, const Cell* name) {
    uint32_t pos;
    code_cache::Form* f = method_body(fn, pos);
    body_form_run(fn, name, f, pos);
}

// Whether a function takes its arguments as the model does: a copy of the same function (an
// object's method made from its prototype's) has the same spec block, and its kept spec the
// same items, so that the node's arguments, frame image and type checks are its own too. A
// copy not called yet has its spec built and kept here, as its first call would (this may
// allocate; nothing of the call has been done yet).
[[gnu::noinline]] bool same_spec(const Cell& fn_in, const Cell& model) {
    if (function::spec_of(fn_in) != function::spec_of(model)) return false;
    Cell fn = fn_in;
    Spec a, b;
    if (!kept_spec(fn, a)) {
        bool cached;
        fetch_spec(fn, cached);
        if (!cached) return false;
    }
    if (!kept_spec(fn, a) || !kept_spec(model, b)) return false;
    memory::Buffer* x = memory::buffer(a.node);
    memory::Buffer* y = memory::buffer(b.node);
    return x->used() == y->used() && std::memcmp(x->head_ptr(), y->head_ptr(), x->used()) == 0;
}

// The function a method call's path reaches now, as the walker's path would reach it, or null
// where the node does not stand for it: the path changed, the holder no longer of the kind
// compiled (an object of the class compiled with the field's word at its index), or no function
// there that takes its arguments as the one compiled. A map's value is copied into the node's
// found, read before anything else runs.
[[gnu::noinline]] const Cell* held_elsewhere(const Call& c, const Cell& holder) {
    const Cell* v;
    if (c.holder_kind == Holder::block) {
        v = cell::is(holder, T_block) ? block::find_word(holder, c.head, false) : nullptr;
    } else {
        v = c.holder_kind == Holder::map && cell::is(holder, T_map) && map::select_now(holder, c.head, c.found)
                ? &c.found
                : nullptr;
    }
    return v && cell::is(*v, T_function) ? v : nullptr;
}
// may_build: a copy whose spec is not kept yet has it built (same_spec), which may allocate;
// false: such a copy is not taken (null).
template <bool may_build = true>
[[gnu::always_inline]] inline const Cell* method_function(const Call& c) {
    if (!c.path.holds()) return nullptr;
    const Cell* holder = word_slot(c.holder_src, c.holder);
    if (!holder) return nullptr;
    const Cell* fn;
    // A block's or a map's node has no field symbol (symbol ids start at 1): an object fails
    // its checks here, the commonest holder paying nothing for the others.
    Node ctx;
    const Cell* word;
    if (!cell::is(*holder, T_object) || object::class_in_cell(*holder) != c.class_id ||
        !(word = context::slot_at(ctx = object::context_of(*holder), c.field)) ||
        word::symbol_of(*word) != c.field_symbol) [[unlikely]] {
        fn = held_elsewhere(c, *holder);
        if (!fn) return nullptr;
    } else {
        // context::value_cell, an object's values on the heap read here.
        const Cell& rec = *context::record(ctx);
        Node values = context::values_of(rec);
        if (values && !context::on_stack(rec)) [[likely]] {
            memory::Buffer* vb = memory::buffer(values);
            fn = c.field < vb->used() / sizeof(Cell) ? cells::of(vb) + c.field : nullptr;
        } else {
            fn = context::value_cell(ctx, c.field);
        }
        if (!fn || !cell::is(*fn, T_function)) return nullptr;
    }
    if (cell::same_bits(*fn, c.fn)) return fn;
    // Copies made from one object's method share its kept spec.
    const Cell& kept = function::more(*fn)[1];
    if (cell::is(kept, T_binary) && cell::same_bits(kept, function::more(c.fn)[1])) return fn;
    if constexpr (!may_build) return nullptr;
    return same_spec(*fn, c.fn) ? fn : nullptr;
}

// The arguments of a call whose arguments run code, fetched as fetch_and_run fetches them, its
// frame pushed (slot: the function's cell): each argument in turn, checked for its type at
// once. Gives false when the walker finished the call (fetch_and_run with the arguments so far
// in place, from where the compiled run could not go on), or left an exit pending; next is
// then where it ended. failed: nothing had run yet, and the frame is popped again.
[[gnu::noinline]] bool fetch_code_args(const Call& c, Where& w, Cell* slot, const Cell& label, uint32_t& next,
                                       bool& failed) {
    bool ran = false;
    failed = false;
    uint32_t fixed = c.fixed;
    // The arguments' nodes stay where they are while the form runs (their fields hold no node
    // ids to go stale): read in place after code ran.
    const Arg* args = c.arg;
    for (uint32_t i = 0; i < fixed; ++i) {
        const Arg& a = args[i];
        const Expr& e = *a.expr;
        bool pure = e.pure;
        uint32_t p;
        Ran r;
        if (pure) {
            // push_pure inline: a pure node leaves no exit pending.
            Cell v;
            r = Ran::failed;
            if (e.value(e, v) && tail_clear(e.tail, e.next, w.end)) {
                stack::push(v);
                p = e.next;
                r = Ran::done;
            }
        } else {
            r = e.push(e, w, p);
        }
        if (r == Ran::failed) {
            if (!ran) {
                stack::drop_frame();
                stack::values.top = slot;
                failed = true;
                return false;
            }
            next = fetch_and_run<false>(*slot, w.cells, a.pos, w.end, &label, CallHow{}, i);
            return false;
        }
        if (!pure) {
            ran = true;
            if (stack::exiting()) {
                next = p;
                return false;
            }
        }
        if (!takes(a, stack::values.top[-1])) {
            if (!ran) {
                stack::drop_frame();
                stack::values.top = slot;
                failed = true;
                return false;
            }
            fire_expect_arg(stack::values.top[-1], a.symbol, &label);
        }
        if (ran && (r == Ran::walked || !w.holds())) {
            next = fetch_and_run<false>(*slot, w.cells, p, w.end, &label, CallHow{}, i + 1);
            return false;
        }
    }
    return true;
}

// The call of a native that compiled code does in place (InPlace), its arguments at slot + 1
// on, done so (its value then at slot), or false, nothing done: append of one value to a block
// or a text (block::append_in_place, string::append_in_place), put into a map (map::put_now).
template <InPlace kind>
[[gnu::always_inline]] inline bool done_in_place(Cell* slot) {
    if constexpr (kind == InPlace::append) {
        if (!(cell::is(slot[1], T_block) ? block::append_in_place(slot[1], slot[2], false)
                                         : cell::is(slot[1], T_string) && string::append_in_place(slot[1], slot[2])))
            return false;
        *slot = slot[1];
    } else {
        if (!cell::is(slot[1], T_map) || !map::put_now(slot[1], slot[2], slot[3])) return false;
        *slot = slot[3];
    }
    return true;
}

// push_call for the commonest calls, each arity its own instance: a function, or a native
// without refinements, its arguments pure (a function's refinements from a path too, its
// refinement arguments set into their slots after the frame image), or an object's function
// called through a path without refinements (method). The same steps, the argument loop
// unrolled. in_place: a native done in place where it can be, its arguments checked as the
// native's call checks them first (the frame's room, the native stack).
template <bool function, bool path, uint32_t nargs, InPlace in_place = InPlace::none, bool method = false>
Ran push_lean_call(const Expr& e, Where& w, uint32_t& next) {
    const Call& c = static_cast<const Call&>(e);
    Cell fn;
    if constexpr (method) {
        const Cell* held = method_function(c);
        if (!held || trace::active) [[unlikely]] return Ran::failed;
        fn = *held;
    } else {
        if (path && !c.path.holds()) [[unlikely]] return Ran::failed;
        if (!head_holds(c, c.head_src, c.head, c.fn) || trace::active) [[unlikely]] return Ran::failed;
        fn = c.fn;
    }
    Cell* slot = stack::values.top;
    uint32_t fixed = path ? c.fixed : nargs;
    // A function's frame image is written first, above the top, and each argument straight
    // into its cell of the frame (a refinement's into its slot after the image): values that
    // run no code push nothing, so the cells above the top stay theirs.
    uint32_t frame = function ? fixed + c.slots : nargs;
    if (slot + frame + 2 >= stack::values.end) [[unlikely]] return Ran::failed;
    if constexpr (function) {
        // Two cells at a time (the image is padded to an even count): an odd image's last
        // pair writes the result cell, which the run writes before anything reads it. The
        // image read once: a store into the frame could be one into the node, as far as the
        // compiler can tell.
        const Cell* image = c.image;
        Cell* to = slot + 1 + fixed;
        auto pair = [&](uint32_t i) { std::memcpy(to + 2 * i, image + 2 * i, 2 * sizeof(Cell)); };
        if (uint32_t pairs = (c.slots + 1u) / 2) {
            // The commonest sizes straight, without a loop.
            switch (pairs) {
            case 4: pair(3); [[fallthrough]];
            case 3: pair(2); [[fallthrough]];
            case 2: pair(1); [[fallthrough]];
            case 1: pair(0); break;
            default:
                for (uint32_t i = 0; i < pairs; ++i) pair(i);
            }
        }
    }
    for (uint32_t i = 0; i < nargs; ++i) {
        const Arg& a = c.arg[i];
        Cell* v = slot + 1 + (path ? a.slot : i);
        if (!a.expr->value(*a.expr, *v) || !tail_clear(a.expr->tail, a.expr->next, w.end) || !takes(a, *v))
            [[unlikely]] return Ran::failed;
    }
    check_depth();
    if constexpr (in_place != InPlace::none) {
        if (stack::frames.depth < stack::frame_capacity && done_in_place<in_place>(slot)) {
            stack::values.top = slot + 1;
            next = c.next;
            if (!e.whole || (code_cache::epoch == w.epoch && !e.tail.lookahead)) [[likely]] return Ran::done;
            return after_code(Ran::done, w, slot, c.next, e.tail, next);
        }
    }
    if constexpr (function) {
        uint32_t pos;
        code_cache::Form* f = method ? method_body(fn, pos) : body_of(fn, c, pos);
        // A function without arguments or locals has the cell its call reserves (unset) for its
        // frame.
        if (!frame) slot[1] = unset::value;
        uint32_t call_next = c.next;
        bool whole = e.whole;
        if (frameless_body(c, fn, f, pos, slot, frame ? frame : 1)) [[likely]] {
            next = call_next;
            if (!whole || (code_cache::epoch == w.epoch && !trace::active && !e.tail.lookahead)) [[likely]]
                return Ran::done;
            return after_code(Ran::done, w, slot, call_next, e.tail, next);
        }
    }
    *slot = fn;
    stack::values.top = slot + 1;
    stack::push_frame(function ? stack::interp_function : stack::interp_native, &c.head);
    stack::values.top = slot + 1 + frame;
    if (stack::values.top == stack::values.args) stack::reserve();  // the result cell
    // What the rest needs after the code ran, read before.
    uint32_t call_next = c.next;
    bool whole = e.whole;
    if constexpr (method) {
        Cell label = c.head;
        run_method(slot[0], &label);
    } else if constexpr (function) {
        Cell label = c.head;
        function_body(slot[0], &label, c);
    } else {
        natives::Args args(no_refinements_given);
        c.entry(args);
    }
    if (trace::active) [[unlikely]] call_returned(c, w.cells, call_next);
    // A native's frame is ours too, but its instances (append's, put's, in loops) come out
    // shorter popped the general way.
    end_call<function>(slot);
    next = call_next;
    if (!whole || (code_cache::epoch == w.epoch && !trace::active && !e.tail.lookahead)) [[likely]] return Ran::done;
    return after_code(Ran::done, w, slot, call_next, e.tail, next);
}

// A call: the head word must still hold the function, the path be unchanged. Arguments that run
// no code are evaluated first, straight into their cells above the function's (any failure:
// nothing has happened, failed), each of the type its spec item takes; then the frame is made
// over them as call_as and fetch_and_run make it, and the call runs; its value is left pushed.
// Arguments that run code are fetched in the frame, in turn (fetch_code_args).
template <bool function, bool code_args, bool method = false>
Ran push_call(const Expr& e, Where& w, uint32_t& next) {
    const Call& c = static_cast<const Call&>(e);
    Cell fn;
    if constexpr (method) {
        const Cell* held = method_function(c);
        if (!held || trace::active) return Ran::failed;
        fn = *held;
    } else {
        if (c.has_path && !c.path.holds()) return Ran::failed;
        if (!head_holds(c, c.head_src, c.head, c.fn) || trace::active) return Ran::failed;
    }
    Cell* slot = stack::values.top;
    uint32_t nargs = c.args;
    if constexpr (!code_args) {
        if (slot + nargs + 2 >= stack::values.end) return Ran::failed;
        for (uint32_t i = 0; i < nargs; ++i) {
            const Arg& a = c.arg[i];
            Cell* v = slot + 1 + i;
            if (!a.expr->value(*a.expr, *v) || !tail_clear(a.expr->tail, a.expr->next, w.end) || !takes(a, *v))
                return Ran::failed;
        }
    }
    check_depth();
    // The frame as call_as makes it, the arguments in place (a function's refinement arguments
    // moved to their slots after the image).
    if constexpr (method) *slot = fn;
    else *slot = c.fn;
    stack::values.top = slot + 1;
    stack::push_frame(function ? stack::interp_function : stack::interp_native, &c.head);
    if constexpr (code_args) {
        bool failed;
        Cell label = c.head;
        uint32_t call_next = c.next;
        Tail tail = c.tail;
        bool whole = e.whole;
        if (!fetch_code_args(c, w, slot, label, next, failed)) {
            if (failed) return Ran::failed;
            if (trace::active) [[unlikely]] call_returned(c, w.cells, next);
            end_call<true>(slot);
            if (whole) return after_code(Ran::walked, w, slot, call_next, tail, next);
            return Ran::walked;
        }
        if (function) stack::push_n(c.image, c.slots);
    } else if (function) {
        uint32_t fixed = c.fixed;
        stack::values.top = slot + 1 + fixed;
        if (nargs > fixed) [[unlikely]] {
            Cell refinement_args[max_call_args];
            for (uint32_t i = fixed; i < nargs; ++i) refinement_args[i] = slot[1 + i];
            stack::push_n(c.image, c.slots);
            for (uint32_t i = fixed; i < nargs; ++i) stack::values.args[c.arg[i].slot] = refinement_args[i];
        } else {
            stack::push_n(c.image, c.slots);
        }
    } else {
        stack::values.top = slot + 1 + nargs;
    }
    if (stack::values.top == stack::values.args) stack::reserve();  // the result cell
    if constexpr (function) {
        // What the rest needs after the body ran, read before.
        uint32_t call_next = c.next;
        Cell label = c.head;
        bool whole = e.whole;
        Tail tail = c.tail;
        if constexpr (method) run_method(slot[0], &label);
        else run_function(slot[0], &label, c);
        if (trace::active) [[unlikely]] call_returned(c, w.cells, call_next);
        end_call<true>(slot);
        next = call_next;
        if (!whole || (!tail.lookahead && code_cache::epoch == w.epoch && !trace::active)) [[likely]] return Ran::done;
        return after_code(Ran::done, w, slot, call_next, tail, next);
    } else {
        uint32_t call_next = c.next;
        bool whole = e.whole;
        Tail tail = c.tail;
        if (c.is_return && ends_body(w.cells, w.end, call_next, stack::depth() - 1)) {
            // A return that ends its function's body leaves its value as the body's last value:
            // the function ends with it just as when the native's exit travels to it.
        } else if (!c.refinements) {
            // Arguments that ran code have run in the native's frame, which a call done in place
            // pops as the native's return would.
            bool done = false;
            if (code_args && c.in_place != InPlace::none) {
                done = c.in_place == InPlace::append ? done_in_place<InPlace::append>(slot)
                                                      : done_in_place<InPlace::put>(slot);
                if (done) slot[1] = slot[0];
            }
            if (!done) {
                natives::Args args(no_refinements_given);
                c.entry(args);
            }
        } else {
            int32_t refinements[32];
            std::fill_n(refinements, 32, -1);
            for (uint32_t j = 0; j < c.refinements; ++j) refinements[c.refinement[j]] = c.refinement_at[j];
            natives::Args args(refinements);
            c.entry(args);
        }
        if (trace::active) [[unlikely]] call_returned(c, w.cells, call_next);
        end_call<true>(slot);
        next = call_next;
        if (!whole || (!tail.lookahead && code_cache::epoch == w.epoch && !trace::active)) [[likely]] return Ran::done;
        return after_code(Ran::done, w, slot, call_next, tail, next);
    }
}

// The value of a call of nargs arguments (a function's through a word, or an object's through a
// path: method) whose function's body is one statement that runs in place (pure, or a
// conditional whose condition and branch run in place), run here without its frames into the
// cells the frames would have (the cell of the native or operator the call is an argument of,
// the function's and its frame's, the result's): nothing that runs in place looks at them, and
// no code runs, nothing is raised, nothing allocated. The statement is the body's last, so that
// nothing has been done wherever it does not run whole; its value is never unset. The stacks
// must have room for the frames left out, so that an overflow comes where the walker's does.
// false, having done nothing, where the call must run in its frames. sets_nothing: only a body
// that sets no word, a value alone or `return value`, so that the call, done here and then
// again in its frames when what follows it cannot be done here, shows nowhere either.
// CondStmt::call_value for functions, and frameless_value's for both.
template <uint32_t nargs, bool method = false, bool sets_nothing = false>
bool value_frameless_call(const Expr& e, Cell& v) {
    const Call& c = static_cast<const Call&>(e);
    // Calls whose bodies keep needing their frames try again only now and then.
    if (c.value_misses >= frameless_stops_allowed && ++c.value_misses != 0) return false;
    if (any_attention() || os::interrupt_flag) return false;
    Cell fn;
    if constexpr (method) {
        const Cell* held = method_function<false>(c);
        if (!held) return false;
        fn = *held;
    } else {
        if (!head_holds(c, c.head_src, c.head, c.fn)) return false;
        fn = c.fn;
    }
    Cell* top = stack::values.top;
    Cell* slot = top + 1;
    uint32_t frame = nargs + c.slots;
    if (!frame) frame = 1;  // the cell its call reserves (unset), as push_lean_call has it
    Cell* result = slot + 1 + frame;
    if (result + 1 + stack::shortcut_cells >= stack::values.end ||
        stack::frames.depth + 3 + stack::shortcut_frames >= stack::frame_capacity || os::stack_exhausted())
        return false;
    uint32_t pos;
    code_cache::Form* f = method ? method_body(fn, pos) : body_of(fn, c, pos);
    if (!f || pos >= f->cells) return false;
    const Stmt* s = f->at[pos];
    bool ok = s && s->next == f->cells;
    // An operand's: a value alone (which is pure), or `return value`, the value's own.
    bool returns = false;
    if constexpr (sets_nothing) {
        if (ok && s->kind == NodeKind::value_statement)
            ok = static_cast<const ValueStmt&>(*s).target.kind == TargetKind::none;
        else
            ok = ok && (returns = s->kind == NodeKind::ending_return);
    } else {
        ok = ok && in_place(*s);
    }
    if (!ok) {
        if (c.value_misses < frameless_stops_allowed) ++c.value_misses;
        return false;
    }
    // The frame image, then each argument into its cell (as push_lean_call writes them).
    std::memcpy(slot + 1 + nargs, c.image, c.slots * sizeof(Cell));
    if (nargs + c.slots == 0) slot[1] = unset::value;
    for (uint32_t i = 0; i < nargs; ++i) {
        const Arg& a = c.arg[i];
        Cell* x = slot + 1 + i;
        if (!a.expr->value(*a.expr, *x) || (a.expr->tail.lookahead && op_follows(a.expr->tail)) || !takes(a, *x))
            return false;
    }
    *top = unset::value;
    *slot = fn;
    *result = unset::value;
    stack::values.top = result + 1;
    bool ran;
    {
        RunningFunction run(fn, slot + 1, frame);
        Block b{f, f->node, T_block, f->cells, result};
        if (s->pure) {
            ran = s->run(*const_cast<Stmt*>(s), b) != miss;
        } else if (sets_nothing && returns) {
            ran = body_return(*s, f->node, f->cells, *result);
        } else {
            const CondStmt& cs = static_cast<const CondStmt&>(*s);
            CondState state;
            CondStep step = cs.cond_src == Src::local ? choose_branch<Src::local>(cs, b, state)
                                                      : choose_branch<Src::expr>(cs, b, state);
            ran = step == CondStep::done || (step == CondStep::more && run_only(cs, b, state.chosen));
        }
    }
    stack::values.top = top;
    if (!ran || cell::is(*result, T_unset)) {
        if (c.value_misses < frameless_stops_allowed) ++c.value_misses;
        return false;
    }
    c.value_misses = 0;
    v = *result;
    return true;
}

// CondStmt::call_value for a call of the boot's `empty?` (entries::entry_q), and
// push_entry_call's: its value as the C++ entry gives it, where the entry answers and
// value_frameless_call would have run the body (the same checks: the word still holds the
// function, no attention or interrupt, room for the frames left out, the argument pure and of a
// type the spec takes), while the body is the one start-up left. false, having done nothing,
// else: the call then runs as any other.
bool value_entry_call(const Expr& e, Cell& v) {
    const Call& c = static_cast<const Call&>(e);
    if (any_attention() || os::interrupt_flag || !head_holds(c, c.head_src, c.head, c.fn)) return false;
    Cell* slot = stack::values.top + 1;
    Cell* result = slot + 2 + c.slots;
    if (result + 1 + stack::shortcut_cells >= stack::values.end ||
        stack::frames.depth + 3 + stack::shortcut_frames >= stack::frame_capacity || os::stack_exhausted())
        return false;
    uint32_t pos;
    code_cache::Form* f = body_of(c.fn, c, pos);
    if (!f || f->serial != entries::empty_serial) return false;
    const Arg& a = c.arg[0];
    Cell data;
    if (!a.expr->value(*a.expr, data) || (a.expr->tail.lookahead && op_follows(a.expr->tail)) || !takes(a, data))
        return false;
    return entries::empty_q(data, v);
}

// A call of the boot's `empty?` whose value is pushed (an argument, a statement's value): the
// value value_entry_call gives, pushed where push_lean_call would leave it; else that call.
Ran push_entry_call(const Expr& e, Where& w, uint32_t& next) {
    const Call& c = static_cast<const Call&>(e);
    Cell v;
    if (!value_entry_call(e, v)) return push_lean_call<true, false, 1>(e, w, next);
    Cell* slot = stack::values.top;
    *slot = v;
    stack::values.top = slot + 1;
    next = c.next;
    if (!e.whole || (code_cache::epoch == w.epoch && !trace::active && !e.tail.lookahead)) [[likely]] return Ran::done;
    return after_code(Ran::done, w, slot, c.next, e.tail, next);
}

}  // namespace

// Whether an expression that runs code is of a shape frameless_value may have without frames.
bool may_be_frameless(const Expr& e) {
    switch (e.kind) {
    case NodeKind::call: {
        const Call& c = static_cast<const Call&>(e);
        return c.is_function && !c.runs_code && (!c.has_path || c.method) && !c.refinements && c.args == c.fixed &&
               c.args <= 4;
    }
    case NodeKind::code_paren: return may_be_frameless(*static_cast<const Paren&>(e).inner);
    case NodeKind::code_chain: {
        const Chain& c = static_cast<const Chain&>(e);
        if (c.first.src == Src::expr && !c.first.expr().pure && !may_be_frameless(c.first.expr())) return false;
        for (uint32_t i = 0; i < c.steps; ++i) {
            const Operand& r = c.step[i].right;
            if (r.src == Src::expr && !r.expr().pure && !may_be_frameless(r.expr())) return false;
        }
        return true;
    }
    default: return false;
    }
}

// The value of an expression that runs code only through calls that value_frameless_call runs
// without frames and that set nothing (`p/dist2 % 7`, `(f x) * 2`, `g a b`), as the walker would
// give it, running nothing in frames: so nothing is seen of it either, and it may be begun again
// in frames wherever it cannot be finished here. end: where the expression's block (or paren)
// ends. false, having done nothing to be seen. Only for an expression of a shape that
// may_be_frameless allows.
bool frameless_value(const Expr& e, uint32_t end, Cell& v) {
    switch (e.kind) {
    case NodeKind::call: {
        // Of a shape may_be_frameless allows: the runner that tries this was chosen so.
        const Call& c = static_cast<const Call&>(e);
        using Fn = bool (*)(const Expr&, Cell&);
        static constexpr Fn functions[] = {value_frameless_call<0, false, true>, value_frameless_call<1, false, true>,
                                           value_frameless_call<2, false, true>, value_frameless_call<3, false, true>,
                                           value_frameless_call<4, false, true>};
        static constexpr Fn methods[] = {value_frameless_call<0, true, true>, value_frameless_call<1, true, true>,
                                         value_frameless_call<2, true, true>, value_frameless_call<3, true, true>,
                                         value_frameless_call<4, true, true>};
        return (c.method ? methods : functions)[c.args](e, v) && (!e.whole || tail_clear(e.tail, e.next, end));
    }
    case NodeKind::code_paren: {
        const Paren& ps = static_cast<const Paren&>(e);
        if (!ps.paren.holds() || !frameless_value(*ps.inner, ps.inner->next, v)) return false;
        return !ps.whole || tail_clear(ps.tail, ps.next, end);
    }
    case NodeKind::code_chain: {
        const Chain& c = static_cast<const Chain&>(e);
        Cell a;
        if (c.first.src == Src::expr && !c.first.expr().pure) {
            if (!frameless_value(c.first.expr(), end, a)) return false;
        } else if (!read(c.first, a)) {
            return false;
        }
        for (uint32_t i = 0; i < c.steps; ++i) {
            const Step& s = c.step[i];
            Cell b, r;
            if (!op_holds(s)) return false;
            if (s.right.src == Src::expr && !s.right.expr().pure) {
                if (!frameless_value(s.right.expr(), end, b)) return false;
            } else if (!read(s.right, b)) {
                return false;
            }
            if (!number_operation(s.operation, a, b, r)) return false;
            a = r;
        }
        if (!tail_clear(c.tail, c.next, end)) return false;
        v = a;
        return true;
    }
    default: return false;
    }
}

// The runner of a call, by its shape: a method's, a function's or another callable's, with
// arguments that run code or not; the lean instances for pure arguments; a native done in place.
void choose_call_runner(Call& c) {
    uint32_t action = cell::is(c.fn, T_action) ? function::entry_index(c.fn) - 1 : 0xFFFFFFFFu;
    bool plain = !c.has_path && !c.refinements && c.args == c.fixed;
    if (plain && action == actions::slot::append && c.args == 2) c.in_place = InPlace::append;
    if (plain && action == actions::slot::put && c.args == 3) c.in_place = InPlace::put;
    if (c.method) {
        c.push = c.runs_code ? push_call<true, true, true> : push_call<true, false, true>;
        static constexpr PushFn methods[] = {
            push_lean_call<true, false, 0, InPlace::none, true>, push_lean_call<true, false, 1, InPlace::none, true>,
            push_lean_call<true, false, 2, InPlace::none, true>, push_lean_call<true, false, 3, InPlace::none, true>,
            push_lean_call<true, false, 4, InPlace::none, true>};
        if (!c.runs_code && c.args == c.fixed && c.args <= 4) c.push = methods[c.args];
        return;
    }
    if (c.is_function) c.push = c.runs_code ? push_call<true, true> : push_call<true, false>;
    else c.push = c.runs_code ? push_call<false, true> : push_call<false, false>;
    // Lean: pure arguments, and for a native no path, no refinements and no return (whose
    // ending of a body push_call recognises).
    bool lean = !c.runs_code && c.args <= 4 &&
                (c.is_function || (!c.has_path && c.args == c.fixed && !c.refinements && !c.is_return));
    if (lean) {
        static constexpr PushFn functions[] = {push_lean_call<true, false, 0>, push_lean_call<true, false, 1>,
                                               push_lean_call<true, false, 2>, push_lean_call<true, false, 3>,
                                               push_lean_call<true, false, 4>};
        static constexpr PushFn paths[] = {push_lean_call<true, true, 0>, push_lean_call<true, true, 1>,
                                           push_lean_call<true, true, 2>, push_lean_call<true, true, 3>,
                                           push_lean_call<true, true, 4>};
        static constexpr PushFn natives_[] = {push_lean_call<false, false, 0>, push_lean_call<false, false, 1>,
                                              push_lean_call<false, false, 2>, push_lean_call<false, false, 3>,
                                              push_lean_call<false, false, 4>};
        c.push = !c.is_function ? natives_[c.args] : c.has_path ? paths[c.args] : functions[c.args];
        if (c.is_function && !c.has_path && c.args == 1 && c.fixed == 1 && entries::entry_q(c.fn))
            c.push = push_entry_call;
        if (c.in_place == InPlace::append) c.push = push_lean_call<false, false, 2, InPlace::append>;
        if (c.in_place == InPlace::put) c.push = push_lean_call<false, false, 3, InPlace::put>;
    }
}

ValueFn condition_call_value(const Call& k) {
    static constexpr ValueFn calls[] = {value_frameless_call<0>, value_frameless_call<1>, value_frameless_call<2>,
                                        value_frameless_call<3>, value_frameless_call<4>};
    if (!k.is_function || k.method || k.has_path || k.runs_code || k.refinements || k.args != k.fixed || k.args > 4)
        return nullptr;
    if (k.args == 1 && entries::entry_q(k.fn)) return value_entry_call;
    return calls[k.args];
}

}  // namespace kov::interp
