// The runs of a block's statements from its form: a block run (run_statements), a loop body's
// or branch's run without a frame of its own (run_frameless, eval_body), and the one statement
// that a native evaluating a block one expression at a time asks for (value_at). Each goes on
// with the walker wherever the form stops.
//
// Moving memory: the statements run code, which may move every series; the block is kept alive
// by its caller (or kept here) and its cells are read through node and index.
#include "runtime/interpreter/compiled/tree.h"

namespace kov::interp {

bool Where::holds_again() {
    if (form->dead || trace::active) return false;
    if (paren && !paren->valid()) return false;
    epoch = code_cache::epoch;
    return true;
}

uint32_t run_statements(code_cache::Form& f, uint32_t type, Node code, uint32_t pos, uint32_t end, Cell* result) {
    if (pos >= end || pos >= f.cells || !stack::room()) return pos;
    Stmt* s = statement_at(f, code, pos);
    if (s == code_cache::walker_statement) {
        // A body whose first statement the walker takes is left to it for good.
        if (pos == 0) code_cache::walk_only(code);
        return pos;
    }
    code_cache::Running running(&f);
    Block b{&f, code, type, end, result};
    code_cache::Epoch epoch = code_cache::epoch;
    for (;;) {
        if (s->next > end) return pos;
        uint32_t n = s->run(*s, b);
        if (n == miss) [[unlikely]] {
            if (!f.dead) missed(f, code, *s);
            return pos;
        }
        // A statement's code may have left an exit pending (the block ends as the walker's
        // does), or changed the block (its form is gone: the walker goes on from here, up to
        // the block's tail now).
        if (n >= end || stack::exiting()) return ran_to_end;
        stack::values.top = result + 1;
        if (epoch != code_cache::epoch) [[unlikely]] {
            if (f.dead) return n < clip(code, end) ? n : ran_to_end;
            epoch = code_cache::epoch;
        }
        pos = n;
        s = statement_at(f, code, pos);
        if (s == code_cache::walker_statement) return pos;
    }
}

uint32_t run_compiled_statements(uint32_t type, Node code, uint32_t pos, uint32_t end, Cell* result) {
    code_cache::Form* f = code_cache::form_of(code);
    if (!f) return pos;
    return run_statements(*f, type, code, pos, end, result);
}

void walk_rest(uint32_t type, Node code, uint32_t pos, uint32_t end, Cell* result) {
    collector::RootNode keep(code);  // as eval_frameless keeps its block
    stack::values.top = result + 1;
    run_expressions_as<false, false>(type, code, pos, end, result);
}

bool run_frameless(code_cache::Form& f, const Cell& block, uint32_t type, uint32_t pos, uint32_t end) {
    if (pos >= end || pos >= f.cells) return false;
    Node code = series::node_of(block);
    Stmt* s = statement_at(f, code, pos);
    if (s == code_cache::walker_statement) return false;
    Cell* top = stack::values.top;
    bool walk = false;
    if (in_place(*s)) {
        // Pure statements, and the first parts of conditionals with a pure condition, from the
        // first on run straight into the caller's argument base, without the block run around
        // them: they run no code and raise nothing.
        code_cache::Running running(&f);
        Block b{&f, code, type, end, stack::values.args};
        do {
            if (s->next > end) break;
            uint32_t n;
            if (s->pure) {
                n = s->run(*s, b);
            } else {
                CondState c;
                const CondStmt& cs = static_cast<const CondStmt&>(*s);
                CondStep step = conditional_start(cs, b, c);
                if (step == CondStep::more) {
                    continue_frameless(&f, block, pos, end, top, false, &cs, &c);
                    return true;
                }
                n = step == CondStep::done ? s->next : miss;
            }
            if (n == miss) {
                missed(f, code, *s);
                walk = true;
                break;
            }
            pos = n;
            if (pos >= end) {
                *top = *stack::values.args;
                stack::values.top = top + 1;
                return true;
            }
            s = statement_at(f, code, pos);
        } while (s != code_cache::walker_statement && in_place(*s));
    }
    // From the first statement that runs code, or the first the walker takes.
    continue_frameless(&f, block, pos, end, top, walk);
    return true;
}

// Loop bodies and branches whose form's statements run compiled from the first one on run here;
// near the stack's limits, or while checking or tracing, eval_frameless's way is taken from the
// start.
void eval_body(const Cell& block) {
    Node code = series::node_of(block);
    memory::Buffer* b = memory::buffer(code);
    if ((b->flags & memory::has_form) && !walker_only && !traced_or_checked() && !os::interrupt_flag &&
        stack::room()) {
        if (code_cache::Form* f = code_cache::linked_form(code, b->spare)) {
            uint32_t end = b->used() / sizeof(Cell);
            if (run_frameless(*f, block, cell::is(block, T_paren) ? T_paren : T_block, series::position_of(block), end))
                return;
        }
    }
    Cell* result = eval_frameless(block);
    *stack::values.args = *result;  // the caller's argument base, back in place
}

bool value_at(Node code, uint32_t pos, uint32_t end, uint32_t& next) {
    memory::Buffer* b = memory::buffer(code);
    if (!(b->flags & memory::has_form) || trace::active || walker_only || !stack::room()) return false;
    code_cache::Form* f = code_cache::linked_form(code, b->spare);
    if (!f || pos >= f->cells) return false;
    Stmt* s = statement_at(*f, code, pos, true);
    if (s == code_cache::walker_statement || s->next > end) return false;
    Block blk{f, code, T_block | Block::no_position, end, stack::values.args};
    uint32_t n;
    if (s->pure) {
        n = s->run(*s, blk);
    } else {
        code_cache::Running running(f);
        n = s->run(*s, blk);
    }
    if (n == miss) {
        missed(*f, code, *s, true);
        return false;
    }
    next = n;
    return true;
}

}  // namespace kov::interp
