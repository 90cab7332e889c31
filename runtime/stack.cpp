/*
 * Holds the value stack, the frame array and the state of pending exits, and carries out what
 * stack.h declares. init makes the fixed value buffer and the zeroed frame array once and
 * registers mark_stacks with the collector, so every live cell and context is marked. break,
 * continue, return, throw and the interrupt each walk the frames from the innermost down, record a
 * pending exit for the frame they find, and return. The first throw also records where it came
 * from. caller_word gives that origin once to the next error report; throw_caught and
 * exits_dropped drop it.
 */
#include "runtime/stack.h"

#include "runtime/cells.h"
#include "runtime/collector.h"
#include "runtime/cycles.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unit_types.h"
#include "runtime/error.h"
#include "runtime/heap.h"
#include "runtime/interpreter/upcalls.h"
#include "runtime/memory.h"
#include "runtime/platform/os.h"
#include "runtime/words.h"

namespace kov::stack {

Values values;
uint32_t hidden_body_symbol = 0;
Frames frames;
Pending pending;

namespace {

// Zero until init; it also serves as the ready flag, and it stops a second init.
memory::Node value_node = 0;
// Taken once in init from os::stack_limit; Margin derives the narrowed or widened guard from it,
// never from the current value.
uintptr_t full_native_limit = 0;  // the native stack's guard without the margin
bool margin_open = false;         // a trace callback's margin (Margin)

uint32_t hidden_anon = 0;
uint32_t throw_origin = 0;  // depth of the frame that threw, 0 when unset
// Where that throw was made, recorded at the throw: its frames are gone by the time an
// uncaught throw becomes an error.
uint32_t origin_symbol = 0, origin_context = 0;
// Marked by mark_stacks, like origin_context: both outlive the frames that were popped since the
// throw.
Cell origin_near{T_none, 0, 0, 0};

// The context cell of a context node (its first cell).
Cell& context_cell(uint32_t node) { return *cells::of(node); }

// Marks only the cells from begin up to top, not up to end. Pending value and name and the throw
// origin are marked as well, since they live outside any frame.
void mark_stacks() {
    collector::mark_series(value_node);
    collector::mark_cells(values.begin, values.top);
    for (uint32_t d = 1; d <= frames.depth; ++d) {
        const Frame& f = frame_at(d);
        if (f.word_context) collector::mark_block(f.word_context);
        if (f.fn_context) collector::mark_block(f.fn_context);
    }
    collector::mark_cell(pending.value);
    collector::mark_cell(pending.name);
    collector::mark_cell(origin_near);
    if (origin_context) collector::mark_block(origin_context);
}

// The innermost labelled frame at or below depth d (0 symbol when none).
void labelled_frame(uint32_t d, uint32_t& symbol, uint32_t& context) {
    // Walks down from d and skips frames labelled 0 or with a hidden symbol. For example, with
    // frame 3 labelled by the body symbol and frame 2 by foo, it gives foo's symbol and word
    // context.
    for (; d >= 1; --d) {
        const Frame& f = frame_at(d);
        if (f.symbol && f.symbol != hidden_body_symbol && f.symbol != hidden_anon) {
            symbol = f.symbol;
            context = f.word_context;
            return;
        }
    }
    symbol = 0;
    context = 0;
}

}  // namespace

void restore_call_frame(const Frame& f) { context::set_values(context_cell(f.fn_context), f.saved_values); }

void frame_overflow() {
    // With a margin open, frames may go on up to frame_capacity + margin_frames, the size of the
    // array init allocates. Past that, or with no margin, the overflow is raised.
    if (margin_open && frames.depth < frame_capacity + margin_frames) return;
    overflow();
}

void init() {
    if (value_node) return;
    // A fixed buffer: it never moves, so cell pointers into the stack stay valid.
    value_node = memory::alloc_fixed_series(value_stack_cells + margin_cells, sizeof(Cell), 0);
    memory::Buffer* b = memory::buffer(value_node);
    values.begin = reinterpret_cast<Cell*>(b->data());
    values.end = values.begin + value_stack_cells;
    values.top = values.args = values.begin;
    // Sized for the margin too, so an open Margin can push frames past frame_capacity without
    // moving the array.
    frames.base = static_cast<Frame*>(heap::allocate_zeroed(sizeof(Frame) * (frame_capacity + margin_frames)));
    frames.depth = 0;
    full_native_limit = os::stack_limit;
    collector::push_root(mark_stacks);
}

bool ready() { return value_node != 0; }

// Saves the previous end, flag and native guard, so that nested margins unwind in reverse order
// however the scope ends.
Margin::Margin(bool open) : end_(values.end), open_(margin_open), native_(os::stack_limit) {
    margin_open = open;
    // Margin(false) pulls the end back to value_stack_cells even inside an open margin; the extra
    // cells exist because init allocated them.
    values.end = values.begin + value_stack_cells + (open ? margin_cells : 0);
    // An unknown guard (0) stays unknown.
    os::stack_limit = open && full_native_limit > margin_bytes ? full_native_limit - margin_bytes : full_native_limit;
}

Margin::~Margin() {
    values.end = end_;
    margin_open = open_;
    os::stack_limit = native_;
}

void overflow() {
    // Moving the top back leaves room for building and raising the error.
    values.top -= 5;
    // Clamped so that a top under 5 cells from begin stays at begin, and args never lies above
    // top.
    if (values.top < values.begin) values.top = values.begin;
    if (values.args > values.top) values.args = values.top;
    cycles::reset();
    error::fire(err::internal_stack_overflow);
}

// ---- frames -------------------------------------------------------------------------------------

uint32_t push_call_frame(const Cell* word, uint32_t fn_context) {
    uint32_t d = push_frame(call, word);
    Frame& f = top_frame();
    f.fn_context = fn_context;
    // Stays 0 without a function context; pop_frame restores only when fn_context is nonzero.
    f.saved_values = fn_context ? context::values_of(context_cell(fn_context)) : 0;
    return d;
}

void unroll_to(uint32_t depth, Cell* top, Cell* args) {
    while (frames.depth > depth) pop_frame();
    values.top = top;
    values.args = args;
}

bool frame_barrier_q(uint32_t below, bool only_one) {
    if (below == 0) below = frames.depth;
    // Looks at depths below-1 down to 1, never at the frame at below itself; only_one looks at
    // below-1 alone.
    for (uint32_t d = below; d-- > 1;) {
        if (frame_at(d).kind & interpreted) return true;
        if (only_one) break;
    }
    return false;
}

// ---- pending exits ------------------------------------------------------------------------------

void throw_loop(bool has_value, const Cell* value, bool is_continue) {
    err::Id id = is_continue ? err::throw_continue : err::throw_break;
    for (uint32_t d = frames.depth; d >= 1; --d) {
        const Frame& f = frame_at(d);
        if (f.kind == try_all) error::fire(id);
        // The low nibble is compared so that flag bits such as return_target do not hide a loop
        // frame.
        if ((f.kind & 0x0F) == loop) {
            pending.code = is_continue ? exit_continue : exit_break;
            pending.target = d;
            pending.value = has_value && value ? *value : unset::value;
            return;
        }
    }
    error::fire(id);
}

void throw_return(bool has_value, const Cell* value) {
    // The innermost frame is the native's own: it is never the target.
    for (uint32_t d = frames.depth; d-- > 1;) {
        const Frame& f = frame_at(d);
        if (f.kind == try_all) error::fire(err::throw_return);
        if (f.kind & return_target) {
            // A value given means return; none means exit.
            pending.code = has_value ? exit_return : exit_exit;
            pending.target = d;
            pending.value = has_value && value ? *value : unset::value;
            return;
        }
    }
    error::fire(err::throw_return);
}

namespace {
// The frame the interrupt's throw in flight goes to; 0 when none is.
uint32_t interrupt_target = 0;

void note_throw_origin() {
    // Only the first throw is recorded. A throw made while one is in flight keeps the earlier
    // origin until throw_caught, exits_dropped or caller_word clears it.
    if (throw_origin) return;
    throw_origin = frames.depth;
    // depth-1 skips the frame of the native that threw.
    labelled_frame(frames.depth - 1, origin_symbol, origin_context);
    origin_near = interp::current;
}
}  // namespace

void throw_catch(const Cell& value, const Cell* name) {
    note_throw_origin();
    for (uint32_t d = frames.depth; d >= 1; --d) {
        const Frame& f = frame_at(d);
        // A try/all frame ends the search, and the throw becomes the throw/throw error below.
        if (f.kind == try_all) break;
        if ((f.kind & 0x0F) == catch_) {
            pending.code = exit_throw;
            pending.target = d;
            pending.value = value;
            pending.name = name ? *name : none::value;
            return;
        }
    }
    Cell v = value;
    error::fire(err::throw_throw, v);
}

[[gnu::cold, gnu::noinline]] bool raise_interrupt() {
    if (exiting()) return true;
    uint32_t d = frames.depth;
    while (d >= 1 && !((frame_at(d).kind & 0x0F) == catch_ && (frame_at(d).kind & halt_catcher))) --d;
    if (d == 0) return false;
    note_throw_origin();
    pending.code = exit_throw;
    pending.target = d;
    pending.value = Cell{T_word, 0, words::symbols::halt_request, 0xFFFFFFFFu};
    pending.name = Cell{T_word, 0, words::symbols::console, 0xFFFFFFFFu};
    interrupt_target = d;
    return true;
}

void throw_caught(uint32_t depth) {
    throw_origin = 0;
    // Only the catch the interrupt targeted ends it; other catches clear just the origin.
    if (interrupt_target != depth) return;
    interrupt_target = 0;
    os::take_interrupt();
}

void exits_dropped() {
    pending = Pending{};
    throw_origin = 0;
    // The interrupt, if the exit was its throw, stays raised: the next check throws it again.
    interrupt_target = 0;
}

bool throw_origin_q() { return throw_origin != 0; }
Cell throw_origin_near() { return origin_near; }

// ---- reports ------------------------------------------------------------------------------------

void set_hidden_symbols(uint32_t body, uint32_t anon) {
    hidden_body_symbol = body;
    hidden_anon = anon;
}
uint32_t body_symbol() { return hidden_body_symbol; }
uint32_t anon_symbol() { return hidden_anon; }

void caller_word(uint32_t& symbol, uint32_t& context) {
    // The origin is used once: later reports go back to reading the live frames.
    if (throw_origin) {
        throw_origin = 0;
        symbol = origin_symbol;
        context = origin_context;
        return;
    }
    labelled_frame(frames.depth, symbol, context);
}

}  // namespace kov::stack
