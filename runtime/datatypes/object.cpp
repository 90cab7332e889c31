/*
 * Implements the object! datatype: making objects (make, construct, clone), reading and writing
 * fields (paths, select, put, set), molding, comparing, and running the two hook functions. An
 * object cell points at its context, and the context's self cell holds a copy of that cell, so
 * each routine that changes the class id or the hook record writes the self cell again right
 * after. The hook record is built by make_hooks from the fields once they are in place, through
 * install_hooks, and is read back with hook_index. Field writes made here go through
 * fire_on_change. init must run first, since it registers the actions and hands the two hook entry
 * points to the context and owner code.
 */
#include "runtime/datatypes/object.h"

#include <initializer_list>

#include "runtime/actions.h"
#include "runtime/cells.h"
#include "runtime/collector.h"
#include "runtime/cycles.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unit_types.h"
#include "runtime/datatypes/word.h"
#include "runtime/error.h"
#include "runtime/families.h"
#include "runtime/interpreter/upcalls.h"
#include "runtime/owner.h"
#include "runtime/series_buffer.h"
#include "runtime/stack.h"
#include "runtime/words.h"

namespace kov::object {

namespace {

// Shared source of class ids; new_class_id increments it before returning it, so each call gives a
// value one higher than the last.
uint32_t class_counter = 1000000;

using cells::at;

// Collector marking for an object cell: the context node in w1 and the hook record in w3 when
// there is one; the class id in w2 is not a node and is not marked.
void mark(const Cell& c) {
    collector::mark_block(c.w1);
    if (c.w3) collector::mark_series(c.w3);
}

// A word! cell bound to the context at the given field index, with a bare type header.
Cell word_cell(uint32_t sym, Node ctx, int32_t index) { return Cell{T_word, ctx, sym, static_cast<uint32_t>(index)}; }

// The hook description of one hook: its field index (or -1) and local count.
int32_t hook_index(Node record, uint32_t which) {
    // Objects without hooks carry 0 in w3, so every caller gets -1 ("no such hook") without a
    // further test.
    if (!record) return -1;
    // The field index sits in the upper 16 bits and is recovered by an arithmetic shift: an index
    // of 3 stored as 3 << 16 = 196608 comes back as 3, and the all-ones index stored for a missing
    // hook comes back as -1.
    return static_cast<int32_t>(cells::of(record)[which].w2) >> 16;
}

// Runs a hook function with its arguments, a callback of the hook's kind.
void run_hook(const Cell& fn, const Cell* args, uint32_t count, interp::Callback kind) {
    interp::apply_function(fn, args, count, nullptr, kind);
}

}  // namespace

// The pre-increment means the starting value itself is never handed out.
uint32_t new_class_id() { return ++class_counter; }

// The id is read from the context's self cell, not from obj.w2, so a set_class made through any
// copy of the cell is seen by all copies.
uint32_t class_of(const Cell& obj) {
    cell::expect(object_q(cell::type(obj)));
    return context::self_cell(obj.w1)->w2;
}

void set_class(const Cell& obj, uint32_t class_id) {
    cell::expect(object_q(cell::type(obj)));
    context::self_cell(obj.w1)->w2 = class_id;
}

// n is the field capacity of the new context; the self cell is written after the cell so that it
// mirrors it, with class 0 and no hooks.
Cell& make_empty_at(Cell& c, uint32_t n) {
    Node ctx = context::create(n, false, true, 0, context::object_kind);
    c = Cell{T_object, ctx, 0, 0};
    *context::self_cell(ctx) = c;
    return c;
}

Cell* make_at(Node ctx, uint32_t class_id) { return push(ctx, 0, class_id); }

// The returned pointer is into the value stack and stays valid only until that slot is popped; the
// self cell gets the same class id and hook record.
Cell* push(Node ctx, Node hooks, uint32_t class_id) {
    Cell* c = stack::push(Cell{T_object, ctx, class_id, hooks});
    *context::self_cell(ctx) = *c;
    return c;
}

// Finds the hook fields by comparing resolved symbols of the context's words, then checks that
// each found hook holds a function or routine before building the two-cell record.
Node make_hooks(Node ctx) {
    int32_t change = -1, deep = -1;
    Node list = context::word_list(ctx);
    for (uint32_t i = 0; i < cells::count(list); ++i) {
        uint32_t sym = symbol::resolve(at(list, i).w2);
        if (sym == symbol::resolve(words::loaded::on_change_x.w2)) change = static_cast<int32_t>(i);
        else if (sym == symbol::resolve(words::loaded::on_deep_change_x.w2)) deep = static_cast<int32_t>(i);
    }
    // With neither hook field the object keeps w3 = 0, which hook_index and the writers treat as
    // "no hooks".
    if (change < 0 && deep < 0) return 0;
    for (int32_t idx : {change, deep}) {
        if (idx < 0) continue;
        // A field with no value cell yet is accepted here; only a present value of another type
        // raises the error.
        const Cell* v = context::value_cell(ctx, static_cast<uint32_t>(idx));
        if (v && !cell::is(*v, T_function) && !cell::is(*v, T_routine))
            error::fire(err::script_bad_field_set, at(list, static_cast<uint32_t>(idx)), datatype::make(cell::type(*v)));
    }
    Node record = memory::alloc_cells(2);
    Cell* cells = cells::of(record);
    // Packs each index into the upper 16 bits, leaving the lower bits and w3 zero; for change = -1
    // and deep = 5 the two w2 values are 0xFFFF0000 and 5 << 16 = 327680.
    cells[0] = Cell{T_pair, 0, static_cast<uint32_t>(change) << 16, 0};
    cells[1] = Cell{T_pair, 0, static_cast<uint32_t>(deep) << 16, 0};
    // The tail is the byte length of two cells, which is what makes cells::count report 2.
    memory::buffer(record)->tail = 2 * sizeof(Cell);
    return record;
}

// Makes the object the owner of the series held in its fields, each through its field's word,
// and marks its context as owning them (an outer owner then passes it by).
void own_fields(const Cell& obj_in) {
    // A local, rooted copy, because owner::set can allocate and move memory while the loop runs.
    Cell obj = obj_in;
    collector::Root keep(obj);
    for (uint32_t i = 0; i < context::word_count(obj.w1); ++i) {
        const Cell* v = context::value_cell(obj.w1, i);
        // Skips empty slots and a field holding this same object, so the object is never made the
        // owner of its own context.
        if (!v || (cell::is(*v, T_object) && v->w1 == obj.w1)) continue;
        Cell value = *v, word = *context::slot_at(obj.w1, i);
        owner::set(value, obj, word);
    }
    // The flag is set only after every field has been handed to owner::set.
    context::record(obj.w1)->header |= cell::owns_series;
}

// Writes the new record into w3 and refreshes the self cell so copies read the same hooks; fields
// are made owned only when there is an on-deep-change* field, since that hook is reached through
// owned series.
void install_hooks(Cell& obj) {
    Node record = make_hooks(obj.w1);
    obj.w3 = record;
    *context::self_cell(obj.w1) = obj;
    if (record && hook_index(record, 1) >= 0) own_fields(obj);
}

bool has_deep_hook_q(const Cell& obj) { return obj.w3 && hook_index(obj.w3, 1) >= 0; }

int32_t field_index(const Cell& obj, const Cell& word) { return context::find_word(obj.w1, word.w2, true); }

// A missing field and a slot with no value cell both give none!, never a null pointer.
const Cell* select_word(const Cell& obj, const Cell& word) {
    int32_t i = field_index(obj, word);
    if (i < 0) return &none::value;
    const Cell* v = context::value_cell(obj.w1, static_cast<uint32_t>(i));
    return v ? v : &none::value;
}

uint32_t field_count(const Cell& obj) { return context::word_count(obj.w1); }

// Silently does nothing when the object has no on-change* field, but raises an error when that
// field holds anything other than a function!.
void fire_on_change(const Cell& obj_in, const Cell& word_in, const Cell& old_value, const Cell& new_value) {
    Cell obj = obj_in;
    int32_t idx = hook_index(obj.w3, 0);
    if (idx < 0) return;
    const Cell* hook = context::value_cell(obj.w1, static_cast<uint32_t>(idx));
    if (!hook || !cell::is(*hook, T_function)) error::fire(err::script_invalid_obj_evt, hook ? *hook : none::value);
    // The hook is called with the word, the old value and the new value, in that order.
    Cell args[3] = {word_in, old_value, new_value};
    if (args[0].w1 != obj.w1) {
        // A word bound elsewhere is rebound to the object by its symbol.
        int32_t i = context::find_word(obj.w1, args[0].w2, true);
        args[0] = word_cell(args[0].w2, obj.w1, i);
    }
    Cell fn = *hook;
    // All arguments and the function are rooted, because running the hook evaluates Kov code and
    // may collect.
    collector::Root k0(args[0]), k1(args[1]), k2(args[2]), kf(fn);
    run_hook(fn, args, 3, interp::Callback::change);
}

void call_on_deep_change(const Cell& owner_obj, const Cell& word, const Cell& series, const Cell& action,
                         const Cell& new_value, int32_t index, int32_t part) {
    // Unlike fire_on_change, an owner without a hook record is an error, while a missing or
    // non-function on-deep-change* field returns quietly.
    if (!owner_obj.w3) error::fire(err::script_invalid_obj_evt, owner_obj);
    int32_t idx = hook_index(owner_obj.w3, 1);
    if (idx < 0) return;
    const Cell* hook = context::value_cell(owner_obj.w1, static_cast<uint32_t>(idx));
    if (!hook || !cell::is(*hook, T_function)) return;
    // Seven arguments: owner, word, series, action, new value, and the index and part as integer!
    // cells; a negative index keeps its bits through the unsigned cast.
    Cell args[7] = {owner_obj, word, series, action, new_value,
                    Cell{T_integer, 0, static_cast<uint32_t>(index), 0}, Cell{T_integer, 0, static_cast<uint32_t>(part), 0}};
    Cell fn = *hook;
    // The two integer cells hold no nodes, so only the other five arguments and the function are
    // rooted.
    collector::Root k0(args[0]), k1(args[1]), k2(args[2]), k3(args[3]), k4(args[4]), kf(fn);
    run_hook(fn, args, 7, interp::Callback::deep);
}

// Implements `set` on an object: a first pass checks the whole source for unset! values and a
// second pass writes, so a failing check leaves every field as it was.
void set_many(const Cell& obj_in, const Cell& value_in, const SetArgs& how) {
    Cell obj = obj_in, value = value_in;
    collector::Root k1(obj), k2(value);
    uint32_t n = field_count(obj);
    int32_t change = hook_index(obj.w3, 0), deep = hook_index(obj.w3, 1);
    // /only turns a block or object source into a single value that is set whole to each field.
    bool block = cell::is(value, T_block) && !how.only;
    bool source_object = in(cell::type(value), ANY_OBJECT) && !how.only;
    // The unset! check runs only for a block or object source and neither /some nor /any, and
    // compares against every field position including the hook fields.
    if ((block || source_object) && !how.some && !how.any) {
        for (uint32_t i = 0; i < n; ++i) {
            const Cell* v = nullptr;
            if (block) {
                // A block shorter than the field count ends the check early; the missing positions
                // are written as none! below.
                if (value.w1 + i >= cells::count(value.w2)) break;
                v = &at(value.w2, value.w1 + i);
            } else {
                Cell w = *context::slot_at(obj.w1, i);
                v = select_word(value, w);
            }
            if (cell::is(*v, T_unset)) error::fire(err::script_need_value, *context::slot_at(obj.w1, i));
        }
    }
    // Block values are matched by position, and a hook field's position is skipped without being
    // written: for a block [1 2 3] into fields a, on-change*, b, field a gets 1, b gets 3, and 2
    // is not used.
    for (uint32_t i = 0; i < n; ++i) {
        if (static_cast<int32_t>(i) == change || static_cast<int32_t>(i) == deep) continue;
        Cell v;
        if (block) {
            v = value.w1 + i < cells::count(value.w2) ? at(value.w2, value.w1 + i) : none::value;
        } else if (source_object) {
            Cell w = *context::slot_at(obj.w1, i);
            int32_t k = field_index(value, w);
            // With an object source, fields that the source lacks keep their current value.
            if (k < 0) continue;
            v = *context::value_cell(value.w1, static_cast<uint32_t>(k));
        } else {
            v = value;
        }
        // /some leaves a field alone when its new value is none!.
        if (how.some && cell::is(v, T_none)) continue;
        Cell* slot = context::value_cell(obj.w1, i);
        Cell old = *slot;
        // Writes into the global context are reported with the old and new value before the slot
        // changes.
        if (obj.w1 == context::global_node) context::note_global_write(old, v);
        *slot = v;
        // The hook runs once per written field, after the write, and sees that field's old and new
        // value.
        if (obj.w3 && change >= 0) {
            Cell w = *context::slot_at(obj.w1, i);
            collector::Root ko(old), kv(v);
            fire_on_change(obj, w, old, v);
        }
    }
}

namespace {

// A molded object is made again by evaluating its fields' values, so a value that would evaluate
// to something else is written with what gives it back: a word or a path after "'" (as the body
// reflector writes them), a set-word made by `to set-word!` (a "quote c:" would add the field
// c), the other words, paths and parens after "quote ". The value itself is then molded as it
// is, except a set-word, which is turned into its word here. Form keeps the plain text.
int32_t quote_for_load(Cell& v, Cell& out, int32_t part) {
    // v is changed in place for a set-word, so the caller molds the retyped word after the emitted
    // prefix; the result is the updated part budget.
    switch (cell::type(v)) {
    case T_word:
    case T_path:
        return string::emit(out, "'", part);
    case T_set_word:
        cell::set_type(v, T_word);
        return string::emit(out, "to set-word! '", part);
    case T_get_word:
    case T_lit_word:
    case T_lit_path:
    case T_get_path:
    case T_set_path:
    case T_paren:
        return string::emit(out, "quote ", part);
    default:
        return part;
    }
}

}  // namespace

// part is the remaining output budget, and the loop stops once it drops below 1; with indent each
// field ends with the separator, otherwise the separator goes between fields.
int32_t form_fields(const Cell& obj, Cell& out, const MoldArgs& how, int32_t part, bool indent, bool mold) {
    uint32_t n = field_count(obj);
    if (n == 0) return part;
    const char* separator = "\n";
    // Flat output puts every field on one line separated by spaces and with no indentation.
    if (how.flat) {
        indent = false;
        separator = " ";
    } else {
        // Molding not under /only starts the fields on a new line after "make object! [".
        if (mold && !how.only) part = string::emit(out, "\n", part);
        if (how.only) indent = false;
    }
    int32_t change = hook_index(obj.w3, 0), deep = hook_index(obj.w3, 1);
    cycles::Guard g(obj.w1);
    bool first = true;
    for (uint32_t i = 0; i < n; ++i) {
        if (part < 1) break;
        // Hook fields found through the record are left out unless /all is given.
        if (!how.all && (static_cast<int32_t>(i) == change || static_cast<int32_t>(i) == deep)) continue;
        // Names of the hook fields are found by symbol when the object has no record.
        Cell w = *context::slot_at(obj.w1, i);
        if (!how.all && !obj.w3) {
            uint32_t sym = symbol::resolve(w.w2);
            if (sym == symbol::resolve(words::loaded::on_change_x.w2) ||
                sym == symbol::resolve(words::loaded::on_deep_change_x.w2))
                continue;
        }
        // Without indentation the separator goes before every field but the first, so there is
        // none at the end.
        if (!indent && !first) part = string::emit(out, separator, part);
        first = false;
        if (indent) part = mold::indent(out, how.indent, part);
        cell::set_type(w, T_word);
        // Keeps only the low byte of the header, so flag bits the field's word carries do not
        // change how it is molded.
        w.header &= 0xFF;
        part = actions::lookup<actions::slot::mold>(T_word)(&w, &out, MoldArgs{.indent = how.indent}, part);
        part = string::emit(out, ": ", part);
        Cell* slot = context::value_cell(obj.w1, i);
        // A slot whose header is 0 is written back as unset! in the context itself, so it molds as
        // a value.
        if (slot->header == 0) *slot = unset::value;
        Cell v = *slot;
        if (mold) part = quote_for_load(v, out, part);
        else if (cell::is(v, T_word)) part = string::emit(out, "'", part);
        auto fn = actions::lookup<actions::slot::mold>(cell::type(v));
        // The value is molded without /only, so nested values are written whole.
        MoldArgs value_how{.all = how.all, .flat = how.flat, .arg = how.arg, .indent = how.indent};
        // A type with no mold action writes nothing after the "word: " prefix.
        if (fn) part = fn(&v, &out, value_how, part);
        if (indent) part = string::emit(out, separator, part);
    }
    return part;
}

namespace {

// A function value inherited by a new object is re-made for it: its body copied and bound
// to the object, then to a copy of its own context. A function of the system's own stays so in
// every object made from its prototype (its compiled flag, its body's system mark): the hooks
// of a face made by the user's program are still the library's, and errors and traces name
// the user's code that set them off. The user's own functions (those of the spec among them)
// stay the user's.
void rebind_function(Cell& fn, Node object_ctx) {
    Cell body = function::body(fn);
    collector::Root keep_body(body);
    if (!cell::is(body, T_block)) error::fire(err::script_bad_func_def, fn);
    Cell f = fn;
    collector::Root kf(f);
    // The copies share the spec the interpreter fetches arguments by (never changed once
    // made), so that a call compiled for one object's method serves the others' alike. The
    // system's own objects made at start-up leave it to their methods' first calls.
    if (!function::making_compiled) interp::keep_spec_quietly(f);
    Node ctx = context::clone(f, context::function_kind);
    collector::RootNode kc(ctx);
    // block::clone pushes its result, which is copied out here and popped at once.
    Cell copy = *block::clone(body, true, true);
    stack::pop(1);
    collector::Root kb(copy);
    // The copied body is bound to the object first and to the function's own copied context
    // second, so arguments and locals take precedence over same-named fields.
    context::bind(copy, object_ctx, true);
    context::bind(copy, ctx, false);
    Cell spec{T_block, 0, fn.w2, 0};
    // The new function keeps the original's header flags above the low byte, together with the
    // original spec node.
    Cell* made = function::make_at(spec, nullptr, ctx, 0, fn.header & ~0xFFu);
    if (function::compiled_q(*made)) function::mark_system_code(copy.w2);
    cells::of(made->w3)[0] = copy;
    if (const Cell& kept = function::more(f)[1]; cell::is(kept, T_binary)) cells::of(made->w3)[1] = kept;
    fn = *made;
    // Pops the function cell that make_at pushed, after copying it into fn.
    stack::pop(1);
}

}  // namespace

// Builds a context of the source's size, copies every value shallowly, and then, for make
// (from_make), replaces each block or string with a copy and re-makes each function for the new
// context.
void clone(const Cell& source_in, Cell& dest, bool deep, const Cell* types, bool reset_hooks, bool from_make) {
    Cell source = source_in;
    collector::Root ks(source);
    Node ctx = context::create(field_count(source), false, true, source.w1, context::object_kind);
    collector::RootNode kc(ctx);
    // The class id comes from the source's self cell; with reset_hooks, w3 starts at 0 and is
    // rebuilt at the end from the clone's own fields, so the hooks point at the re-made functions.
    dest = Cell{cell::type(source), ctx, class_of(source), reset_hooks ? 0u : source.w3};
    *context::self_cell(ctx) = dest;
    uint32_t n = field_count(source);
    for (uint32_t i = 0; i < n; ++i) *context::value_cell(ctx, i) = *context::value_cell(source.w1, i);
    for (uint32_t i = 0; i < n; ++i) {
        Cell v = *context::value_cell(ctx, i);
        // hash! stays shared: the clone below makes a block!, which would lose its type and index.
        if (from_make && in(cell::type(v), ANY_BLOCK | ANY_STRING) && !cell::is(v, T_hash)) {
            collector::Root kv(v);
            Cell copy{};
            if (in(cell::type(v), ANY_BLOCK)) {
                // A copied block is rebound to the new context, so words in it that name fields
                // refer to the clone's fields.
                copy = *block::clone(v, true, true);
                stack::pop(1);
                collector::Root kcopy(copy);
                context::bind(copy, ctx, true);
            } else {
                Cell scratch = none::value;
                // Other series are copied through their type's copy action, with a scratch none!
                // cell as its target.
                copy = *actions::lookup<actions::slot::copy>(cell::type(v))(&v, &scratch, nullptr, true, nullptr);
            }
            *context::value_cell(ctx, i) = copy;
        } else if (cell::is(v, T_function)) {
            collector::Root kv(v);
            rebind_function(v, ctx);
            *context::value_cell(ctx, i) = v;
        }
    }
    // Only copy/deep reaches this step; make's series copies are done above.
    if (!from_make && deep) {
        // A source that is already being walked is a cycle, and it raises an error before the
        // guard is taken.
        if (cycles::find_q(source.w1)) error::fire(err::internal_no_cycle);
        cycles::Guard g(source.w1);
        Node values = context::record(ctx)->w2;
        // Without /types every series field is copied deep, as a block's copy/deep copies its
        // series; with /types only the fields of those types are.
        if (types) block::copy_nested(values, 0, cells::count(values), 1, true, *types);
        else block::copy_series_deep(values, 0, cells::count(values));
    }
    if (reset_hooks) install_hooks(dest);
}

bool construct(Cell& result, const Cell& spec_in, const Cell* proto, bool only) {
    Cell spec = spec_in;
    collector::Root ks(spec);
    if (proto) {
        // The prototype is cloned as for make, with its series copied and its hooks reset.
        clone(*proto, result, true, nullptr, true, true);
    } else {
        make_empty_at(result, 4);
        result.w2 = new_class_id();
        *context::self_cell(result.w1) = result;
    }
    collector::Root kr(result);
    uint32_t before = field_count(result);
    Node s = spec.w2;
    uint32_t end = cells::count(s);
    // Each run of consecutive set-words takes the one value after it: in [a: b: 1 c: d], a and b
    // get 1 and c gets the word d; other values are skipped.
    for (uint32_t i = spec.w1; i < end;) {
        if (!cell::is(at(s, i), T_set_word)) {
            ++i;
            continue;
        }
        uint32_t run = i;
        while (i < end && cell::is(at(s, i), T_set_word)) ++i;
        // A set-word at the end of the spec gets none!.
        Cell v = i < end ? at(s, i) : none::value;
        // Without /only, the words true, yes, on, false, no, off and none become logic! or none!
        // values.
        if (!only && cell::is(v, T_word)) {
            uint32_t sym = symbol::resolve(v.w2);
            auto is = [&](uint32_t other) { return sym == symbol::resolve(other); };
            if (is(words::symbols::true_) || is(words::symbols::yes) || is(words::symbols::on)) v = logic::true_value;
            else if (is(words::symbols::false_) || is(words::symbols::no) || is(words::symbols::off)) v = logic::false_value;
            else if (is(words::symbols::none)) v = none::value;
        }
        for (uint32_t k = run; k < i; ++k) {
            Cell w = at(s, k);
            cell::set_type(w, T_word);
            context::put_value(result.w1, w, v);
        }
    }
    // The copy of the prototype keeps its class id only while it has the prototype's fields.
    bool added = field_count(result) > before;
    if (proto && added) {
        // The self cell is rewritten too, so class_of reports the new id.
        result.w2 = new_class_id();
        *context::self_cell(result.w1) = result;
    }
    return added;
}

// ---- actions ------------------------------------------------------------------------------------------

namespace {

Cell* make(Cell* proto, Cell* spec, uint32_t) {
    // The result is reserved on the stack first, so it stays in place below the frame that
    // evaluation of the spec pushes.
    Cell* result = stack::reserve();
    bool from_object = in(cell::type(*proto), ANY_OBJECT);
    // The prototype's hook record is kept by the clone, and install_hooks rebuilds it at the end
    // from the new object's fields.
    if (from_object) clone(*proto, *result, true, nullptr, false, true);
    else make_empty_at(*result, 4);
    uint32_t before = field_count(*result);
    if (cell::is(*spec, T_block)) {
        Cell s = *spec;
        // The spec's set-words become fields before binding, so the body's assignments land in the
        // new object.
        context::add_set_words(result->w1, s);
        context::bind(s, result->w1, true);
        *context::self_cell(result->w1) = *result;
        Cell body = s;
        stack::push_frame(stack::interp_native, nullptr);
        stack::reserve();
        interp::eval_block(body, true);
        stack::unwind();
        // Unwinding drops the frame and the stack top is put back just above the result, leaving
        // it as the only value.
        stack::values.top = result + 1;
        // If evaluation is leaving early, the object is returned without its class id or hooks
        // being set.
        if (stack::exiting()) return result;
    } else if (in(cell::type(*spec), ANY_OBJECT)) {
        uint32_t n = field_count(*spec);
        // Fields of an object spec are copied by name without evaluation, adding any the result
        // lacks.
        for (uint32_t i = 0; i < n; ++i) {
            Cell w = *context::slot_at(spec->w1, i);
            Cell v = *context::value_cell(spec->w1, i);
            context::put_value(result->w1, w, v);
        }
    } else {
        error::fire(err::syntax_malconstruct, *spec);
    }
    // Changed flags and new-line flags start clear.
    Node list = context::word_list(result->w1);
    for (uint32_t i = 0; i < cells::count(list); ++i)
        cells::of(list)[i].header &= ~cell::field_changed;
    bool added = field_count(*result) > before;
    // An object made from another one keeps the prototype's class only when no fields were added;
    // for example, make p [x: 1] with x already in p shares p's class.
    if (added || !from_object) result->w2 = new_class_id();
    else result->w2 = class_of(*proto);
    install_hooks(*result);
    return result;
}

// class, events? and owner answer with a scalar; words, values, body and changed build a block
// with room for n values (at least 1).
Cell* reflect(Cell* value, uint32_t field) {
    Node ctx = value->w1;
    uint32_t sym = symbol::resolve(field);
    auto is = [&](uint32_t other) { return sym == symbol::resolve(other); };
    uint32_t n = context::word_count(ctx);
    Cell out{};
    if (is(words::symbols::class_)) {
        *value = Cell{T_integer, 0, class_of(*value), 0};
        return value;
    }
    if (is(words::symbols::events_q)) {
        *value = logic::make(value->w3 != 0);
        return value;
    }
    if (is(words::symbols::owner)) {
        *value = logic::make((context::record(ctx)->header & cell::owns_series) != 0);
        return value;
    }
    block::make_at(out, static_cast<int32_t>(n ? n : 1));
    collector::Root ko(out);
    for (uint32_t i = 0; i < n; ++i) {
        Cell w = *context::slot_at(ctx, i);
        if (is(words::symbols::words)) {
            w.header = T_word;
            block::rs_append(out, w);
        } else if (is(words::symbols::values)) {
            block::rs_append(out, *context::value_cell(ctx, i));
        } else if (is(words::symbols::body)) {
            w.header = T_set_word | cell::new_line;
            block::rs_append(out, w);
            Cell v = *context::value_cell(ctx, i);
            // In body, word and path values become lit-word! and lit-path!, so evaluating the body
            // gives them back as they were.
            if (cell::is(v, T_word)) cell::set_type(v, T_lit_word);
            else if (cell::is(v, T_path)) cell::set_type(v, T_lit_path);
            block::rs_append(out, v);
        } else if (is(words::loaded::changed.w2)) {
            // Only fields whose changed flag is set are listed.
            if (w.header & cell::field_changed) {
                w.header = T_word;
                block::rs_append(out, w);
            }
        } else {
            error::fire(err::internal_not_done);
        }
    }
    *value = out;
    return value;
}

int32_t form(Cell* value, Cell* out, Cell* arg, int32_t part) {
    // A cycle already being walked is written by the cycle code, and the object's fields are not
    // written again.
    if (cycles::detect_q(*value, *out, part, false)) return part;
    return form_fields(*value, *out, MoldArgs{.arg = arg}, part, false, false);
}

int32_t mold(Cell* value, Cell* out, const MoldArgs& how, int32_t part) {
    if (cycles::detect_q(*value, *out, part, true)) return part;
    if (!how.only) part = string::emit(*out, "make object! [", part);
    part = form_fields(*value, *out, how.at_depth(how.indent + 1), part, true, true);
    // The closing bracket is indented to the object's own level when it is nested and not flat; at
    // level 0 nothing is added.
    if (!how.flat && how.indent > 0 && !how.only) part = kov::mold::indent(*out, how.indent, part);
    if (!how.only) part = string::emit(*out, "]", part);
    return part;
}

Cell* eval_path(Cell* parent, const PathStep& step) {
    Cell element = *step.element;
    uint32_t t = cell::type(element);
    // Only the word types can select a field; any other element is an invalid path.
    if (t != T_word && t != T_set_word && t != T_get_word && t != T_lit_word)
        error::fire(err::script_invalid_path, step.path ? *step.path : element, element);
    Cell obj = *parent;
    int32_t i = context::find_word(obj.w1, element.w2, true);
    // On a read, an unset! field counts as missing: a get at the end of the path pushes unset!,
    // any other case raises an error.
    if (i < 0 || (!step.value && cell::is(*context::value_cell(obj.w1, static_cast<uint32_t>(i)), T_unset))) {
        if (step.get && step.tail) return stack::push(unset::value);
        error::fire(step.tail ? err::script_invalid_path : err::script_unset_path, step.path ? *step.path : element, element);
    }
    Cell* slot = context::value_cell(obj.w1, static_cast<uint32_t>(i));
    // A read returns the slot itself, not a copy.
    if (!step.value) return slot;
    Cell old = *slot;
    Cell nv = *step.value;
    if (obj.w1 == context::global_node) context::note_global_write(old, nv);
    *slot = nv;
    // The write fires on-change* whenever the object has a hook record; fire_on_change returns
    // quietly when only on-deep-change* is present.
    if (obj.w3) {
        Cell w = word_cell(element.w2, obj.w1, i);
        collector::Root ko(old), kn(nv), kw(w);
        fire_on_change(obj, w, old, nv);
    }
    return step.value;
}

namespace {
// Fields are compared by position: first by the order of their resolved symbols, then by type
// (numbers against numbers and words against words compare across types), then by value.
int32_t compare_fields(const Cell& a, const Cell& b, uint32_t n, int32_t op) {
    cycles::Guard ga(a.w1);
    cycles::Guard gb(b.w1);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t sa = symbol::resolve(context::slot_at(a.w1, i)->w2);
        uint32_t sb = symbol::resolve(context::slot_at(b.w1, i)->w2);
        if (sa != sb) return sa < sb ? -1 : 1;
        Cell va = *context::value_cell(a.w1, i), vb = *context::value_cell(b.w1, i);
        uint32_t ta = cell::type(va), tb = cell::type(vb);
        bool numbers = in(ta, NUMBER) && in(tb, NUMBER);
        bool words_ = in(ta, ALL_WORD) && in(tb, ALL_WORD);
        if (ta != tb && !numbers && !words_) return ta < tb ? -1 : 1;
        int32_t r = actions::compare_direct(va, vb, op);
        if (r != 0) return r;
    }
    return 0;
}
}  // namespace

int32_t compare(Cell* a, Cell* b, int32_t op) {
    if (!in(cell::type(*b), ANY_OBJECT)) return actions::not_comparable;
    // Two cells for one context are equal, and the pair is noted for the cycle code.
    if (a->w1 == b->w1) {
        cycles::compared::same_value(*a);
        return 0;
    }
    // For `same?`, distinct contexts are never equal.
    if (op == actions::same) return -1;
    // If a is already being compared (a cycle), the result is equal only when b is as well.
    if (cycles::find_q(a->w1)) return cycles::find_q(b->w1) ? 0 : -1;
    uint32_t na = field_count(*a), nb = field_count(*b);
    // A larger field count orders first: 3 fields against 2 gives 1.
    if (na != nb) return na > nb ? 1 : -1;
    return cycles::compare_pair({a->w1, b->w1, -1, -1, op}, [&] { return compare_fields(*a, *b, na, op); });
}

Cell* copy(Cell* value, Cell* result, Cell* part, bool deep, Cell* types) {
    if (part) error::fire(err::script_invalid_refine_arg, words::refinements::part, *part);
    Cell r{};
    // Hooks are rebuilt from the copy's own fields; series values are shared unless /deep copies
    // them, limited to the given /types when present.
    clone(*value, r, deep, types, true, false);
    *result = r;
    return result;
}

// `changed` clears the changed flags (the value must be none); `owner` makes the object own
// the series of its fields; `owned` with none hands the series of its fields back from any
// outer owner (the object keeps them only when it has its own on-deep-change*), with a block
// [owner word] gives them to that owner through that word.
Cell* modify(Cell* target, Cell* field, Cell* value, bool) {
    uint32_t t = cell::type(*field);
    if (t != T_word && t != T_lit_word) error::fire(err::script_invalid_arg, *field);
    // The result is the value argument, written into target at the end.
    Cell obj = *target, v = *value;
    collector::Root keep_obj(obj), keep_value(v);
    uint32_t sym = symbol::resolve(field->w2);
    if (sym == symbol::resolve(words::loaded::changed.w2)) {
        if (!cell::is(v, T_none)) error::fire(err::script_invalid_arg, v);
        Node list = context::word_list(obj.w1);
        for (uint32_t i = 0; i < cells::count(list); ++i)
            cells::at(list, i).header &= ~cell::field_changed;
    } else if (sym == symbol::resolve(words::symbols::owner)) {
        own_fields(obj);
    } else if (sym == symbol::resolve(words::symbols::owned)) {
        // Handing back with none! clears the flag and removes each field's series from its current
        // owner, then the object takes them again when it has its own on-deep-change* field.
        if (cell::is(v, T_none)) {
            context::record(obj.w1)->header &= ~cell::owns_series;
            for (uint32_t i = 0; i < context::word_count(obj.w1); ++i) {
                const Cell* f = context::value_cell(obj.w1, i);
                if (!f || (cell::is(*f, T_object) && f->w1 == obj.w1)) continue;
                Cell held = *f;
                owner::unset(held);
            }
            if (has_deep_hook_q(obj)) own_fields(obj);
        } else if (cell::is(v, T_block) && block::rs_length_q(v) >= 2) {
            // The block's first two values, from its current index, are the new owner and the word
            // it owns them through.
            Cell owner_cell = *block::rs_abs_at(v, v.w1), word = *block::rs_abs_at(v, v.w1 + 1);
            collector::Root keep_owner(owner_cell), keep_word(word);
            owner::set_all(obj, owner_cell, word);
        } else {
            error::fire(err::script_invalid_arg, v);
        }
    } else {
        error::fire(err::script_invalid_arg, *field);
    }
    *target = v;
    return target;
}

Cell* select(Cell* series, Cell* value, const FindArgs&) {
    // Any word type selects, and a missing field gives none!.
    if (!in(cell::type(*value), ANY_WORD))
        error::fire(err::script_invalid_type, datatype::make(cell::type(*value)));
    *series = *select_word(*series, *value);
    return series;
}

Cell* put(Cell* series, Cell* key, Cell* value, bool) {
    // Only a word! key is accepted, and the write goes through eval_path so on-change* fires; the
    // result is the value put.
    if (!cell::is(*key, T_word)) error::fire(err::script_invalid_key_type, datatype::make(cell::type(*key)));
    PathStep step{.element = key, .value = value};
    eval_path(series, step);
    *series = *value;
    return series;
}

}  // namespace

void init() {
    datatype::register_type({.id = T_object, .name = "object!", .rest = datatype::Rest::empty,
                             .mark = mark, .same = datatype::same::first, .hash = datatype::hashing::first,
                             .actions = {.make = make, .reflect = reflect, .form = form, .mold = mold,
                                         .eval_path = eval_path, .compare = compare, .copy = copy, .put = put,
                                         .select = select, .modify = modify}});
    // Lets field writes made by the context code and series changes seen by the owner code reach
    // this file's hook callers.
    context::fire_on_change = fire_on_change;
    owner::on_deep_change = call_on_deep_change;
}

}  // namespace kov::object
