// port! (see port.h): making a port from its spec and scheme, forwarding actions to the
// scheme's actor, and the text of a port.
//
// The cells pushed for an actor's call are copies of the action's argument cells, which live
// on the value stack, or immediate values, so nothing they refer to can be collected while
// the call is made.
#include "runtime/datatypes/port.h"

#include <initializer_list>

#include "runtime/actions.h"
#include "runtime/collector.h"
#include "runtime/cycles.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unit_types.h"
#include "runtime/datatypes/word.h"
#include "runtime/error.h"
#include "runtime/families.h"
#include "runtime/interpreter/upcalls.h"
#include "runtime/series_buffer.h"
#include "runtime/stack.h"
#include "runtime/words.h"

namespace kov::port {

namespace {

using actions::Slot;
namespace slot = actions::slot;

// ---- the system's objects ----------------------------------------------------------------------------

// Value n (0-based) of an object, or null.
const Cell* nth_field(const Cell* obj, uint32_t n) {
    // Null, a value that is not an object and an index past the last field all give null, so a
    // caller makes one test; the value itself sits in the object's context, whose node is in w1.
    if (!obj || !cell::is(*obj, T_object) || n >= object::field_count(*obj)) return nullptr;
    return context::value_cell(obj->w1, n);
}

// The value after the first word equal to the scheme word in system/schemes, or null.
const Cell* find_scheme(const Cell& scheme) {
    // A system/schemes that is missing or is not a block means no scheme is known.
    const Cell* list = words::system_field(words::symbols::schemes);
    if (!list || !cell::is(*list, T_block)) return nullptr;
    // Both sides go through symbol::resolve, so a word matches when it names the resolved symbol,
    // whatever its cell holds.
    uint32_t wanted = symbol::resolve(word::symbol_of(scheme));
    memory::Buffer* b = memory::buffer(list->w2);
    // n counts the cells of the whole buffer from its head, while the walk starts at the block's
    // position in w1.
    uint32_t n = b->used() / sizeof(Cell);
    const Cell* cells = reinterpret_cast<const Cell*>(b->head_ptr());
    // The walk stops one cell short of the end, so a word in the last cell has no value after it
    // and is never taken; with 4 cells at position 0 it checks i = 0, 1 and 2.
    for (uint32_t i = list->w1; i + 1 < n; ++i) {
        // Only cells of the ANY_WORD family are keys, and the value after one may be of any type;
        // the caller checks it.
        if (in(cell::type(cells[i]), ANY_WORD) && symbol::resolve(word::symbol_of(cells[i])) == wanted)
            return &cells[i + 1];
    }
    return nullptr;
}

// ---- make ------------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec_arg, uint32_t) {
    // Cells, not addresses, of the system's objects: making the spec runs Kov code, which may
    // move their buffers.
    const Cell* found = words::system_field(words::symbols::standard);
    // A missing system/standard becomes none!, for which nth_field gives null, so each prototype
    // fetched below fires its own error.
    Cell standard = found ? *found : none::value;
    // The spec and the port are kept in value-stack cells, like the action's arguments, while the
    // steps below run.
    Cell* spec = stack::reserve();
    // An object spec is used as it stands; any other value is handed to object make, with the spec
    // prototype as the object to extend.
    if (cell::is(*spec_arg, T_object)) {
        *spec = *spec_arg;
    } else {
        // The spec prototype (system/standard's fifth value) made with the argument.
        const Cell* url_parts = nth_field(&standard, 4);
        if (!url_parts) error::fire(err::access_no_scheme, *spec_arg);
        Cell base = *url_parts;
        stack::push(base);
        Cell* made = actions::lookup<slot::make>(T_object)(stack::top(), spec_arg, T_object);
        // When the make is unwinding, its cell is returned as is and no port is built.
        if (stack::exiting()) return made;
        *spec = *made;
    }
    const Cell* scheme = nth_field(spec, 0);
    // The spec's first field must be a plain word!, the scheme's name; the error reports the
    // argument as given.
    if (!scheme || !cell::is(*scheme, T_word)) error::fire(err::access_no_scheme, *spec_arg);
    Cell scheme_word = *scheme;

    // A copy of the port prototype (system/standard's second value), retyped.
    const Cell* port_proto = nth_field(&standard, 1);
    // The prototype needs at least three fields, because fields 0, 1 and 2 take the spec, the
    // scheme word and the actor below.
    if (!port_proto || object::field_count(*port_proto) < 3) error::fire(err::access_invalid_port);
    Cell* port = stack::reserve();
    object::clone(*port_proto, *port, false, nullptr, false, false);
    // The clone comes back as an object and is retyped to port! here.
    cell::set_type(*port, T_port);
    *context::self_cell(port->w1) = *port;
    *context::value_cell(port->w1, 0) = *spec;
    *context::value_cell(port->w1, 1) = scheme_word;

    // The port is already built when the scheme is looked up, but proto is written only at the
    // end, so an unknown scheme leaves proto untouched.
    const Cell* scheme_object = find_scheme(scheme_word);
    if (!scheme_object || !cell::is(*scheme_object, T_object)) error::fire(err::access_unknown_scheme, *spec_arg);
    // The actor is the scheme object's fourth value; a handle! is accepted here, but forward fires
    // access_no_port_action for every action on it.
    const Cell* actor = nth_field(scheme_object, 3);
    if (!actor || !(cell::is(*actor, T_object) || cell::is(*actor, T_handle)))
        error::fire(err::access_invalid_actor, *spec_arg);
    *context::value_cell(port->w1, 2) = *actor;
    *proto = *port;
    return proto;
}

// ---- forwarding -------------------------------------------------------------------------------------

Cell logic_of(bool b) { return b ? logic::true_value : logic::false_value; }
// An absent optional argument arrives as null and is passed to the actor as none!.
Cell value_or_none(const Cell* c) { return c ? *c : none::value; }

// Calls the actor's function for the action with the port and the given cells; the result
// goes into the port's cell.
Cell* forward(Cell* port, Slot action, std::initializer_list<Cell> args) {
    // The word named by the action's slot picks the actor's function and is also what apply_slots
    // and the errors receive.
    Cell name = word::load(actions::words[action]);
    const Cell actor = *context::value_cell(port->w1, 2);
    if (cell::is(actor, T_handle)) error::fire(err::access_no_port_action, name);
    if (!cell::is(actor, T_object)) error::fire(err::access_invalid_port);
    // The function is the actor's field named like the action, the open word for slot::open.
    const Cell* fn = object::select_word(actor, name);
    if (!cell::is(*fn, T_function)) error::fire(err::access_no_port_action, name);
    // Sixteen cells hold the port and at most fifteen arguments; find passes fifteen (its value
    // and fourteen refinement cells), so it fills all sixteen.
    Cell slots[16];
    uint32_t n = 0;
    slots[n++] = *port;
    for (const Cell& c : args) slots[n++] = c;
    *port = interp::apply_slots(*fn, slots, n, &name, interp::Callback::port);
    return port;
}

Cell* forward_simple(Cell* port, Slot action) { return forward(port, action, {}); }

// append, insert, change: value; /part, length; /only; /dup, count.
Cell* forward_adding(Slot action, Cell* port, Cell* value, int32_t part, bool only, int32_t dup) {
    // Each refinement becomes a flag followed by its value or none!: part -1 means no /part, and
    // dup 1 or less means no /dup. With dup 3 the actor gets true and the integer 3; with dup 1 it
    // gets false and none!.
    return forward(port, action,
                   {*value, logic_of(part >= 0), part >= 0 ? integer::make(part) : none::value, logic_of(only),
                    logic_of(dup > 1), dup > 1 ? integer::make(dup) : none::value});
}

// append and insert differ only in the slot, so the actor receives the same argument list for
// both.
Cell* append(Cell* p, Cell* v, int32_t part, bool only, int32_t dup, bool) {
    return forward_adding(slot::append, p, v, part, only, dup);
}
Cell* insert(Cell* p, Cell* v, int32_t part, bool only, int32_t dup, bool) {
    return forward_adding(slot::insert, p, v, part, only, dup);
}
Cell* change(Cell* p, Cell* v, int32_t part, bool only, int32_t dup) {
    return forward_adding(slot::change, p, v, part, only, dup);
}

Cell* at(Cell* p, Cell* index) { return forward(p, slot::at, {*index}); }
Cell* skip(Cell* p, Cell* offset) { return forward(p, slot::skip, {*offset}); }
Cell* pick(Cell* p, int32_t, Cell* boxed) { return forward(p, slot::pick, {*boxed}); }
// poke passes the boxed index before the data, the same order as pick's single index.
Cell* poke(Cell* p, int32_t, Cell* data, Cell* boxed) { return forward(p, slot::poke, {*boxed, *data}); }

// One template covers every action whose only argument is the port: back, clear, head, close,
// query and the others registered below.
template <Slot S>
Cell* unary(Cell* p) {
    return forward_simple(p, S);
}

// The actor answers the length as an integer!.
Cell* length_q(Cell* p) {
    forward_simple(p, slot::length_q);
    // The type test is skipped while unwinding, because p then holds no answer; an answer that is
    // not an integer!, such as a string, fires script_invalid_arg.
    if (!stack::exiting() && !cell::is(*p, T_integer)) error::fire(err::script_invalid_arg, *p);
    return p;
}

Cell* copy(Cell* p, Cell*, Cell* part, bool deep, Cell* types) {
    return forward(p, slot::copy,
                   {logic_of(part), value_or_none(part), logic_of(deep), logic_of(types), value_or_none(types)});
}

Cell* find(Cell* p, Cell* value, const FindArgs& a) {
    return forward(p, slot::find,
                   {*value, logic_of(a.part), value_or_none(a.part), logic_of(a.only), logic_of(a.case_),
                    logic_of(a.same), logic_of(a.any), logic_of(a.with), value_or_none(a.with), logic_of(a.skip),
                    value_or_none(a.skip), logic_of(a.last), logic_of(a.reverse), logic_of(a.tail),
                    logic_of(a.match)});
}

// select passes the same list as find, minus its last two flags, /tail and /match.
Cell* select(Cell* p, Cell* value, const FindArgs& a) {
    return forward(p, slot::select,
                   {*value, logic_of(a.part), value_or_none(a.part), logic_of(a.only), logic_of(a.case_),
                    logic_of(a.same), logic_of(a.any), logic_of(a.with), value_or_none(a.with), logic_of(a.skip),
                    value_or_none(a.skip), logic_of(a.last), logic_of(a.reverse)});
}

Cell* move(Cell* p, Cell* target, Cell* part) {
    return forward(p, slot::move, {*target, logic_of(part), value_or_none(part)});
}
Cell* modify(Cell* p, Cell* field, Cell* value, bool case_) {
    return forward(p, slot::modify, {*field, *value, logic_of(case_)});
}
Cell* put(Cell* p, Cell* key, Cell* value, bool case_) { return forward(p, slot::put, {*key, *value, logic_of(case_)}); }
Cell* remove(Cell* p, Cell* part, Cell*) { return forward(p, slot::remove, {logic_of(part), value_or_none(part)}); }
Cell* reverse(Cell* p, Cell* part, Cell*) { return forward(p, slot::reverse, {logic_of(part), value_or_none(part)}); }
Cell* rename(Cell* p, Cell* to) { return forward(p, slot::rename, {*to}); }
Cell* swap(Cell* p, Cell* other) { return forward(p, slot::swap, {*other}); }

Cell* sort(Cell* p, const SortArgs& a) {
    return forward(p, slot::sort,
                   {logic_of(a.case_), logic_of(a.skip), value_or_none(a.skip), logic_of(a.compare),
                    value_or_none(a.compare), logic_of(a.part), value_or_none(a.part), logic_of(a.all),
                    logic_of(a.reverse), logic_of(a.stable)});
}

Cell* take(Cell* p, Cell* part, bool deep, bool last) {
    return forward(p, slot::take, {logic_of(part), value_or_none(part), logic_of(deep), logic_of(last)});
}

Cell* trim(Cell* p, const TrimArgs& a) {
    return forward(p, slot::trim,
                   {logic_of(a.head), logic_of(a.tail), logic_of(a.auto_), logic_of(a.lines), logic_of(a.all),
                    logic_of(a.with), value_or_none(a.with)});
}

// /allow is passed as its value alone, with no flag before it, and as none! when absent.
Cell* open(Cell* p, const OpenArgs& a) {
    return forward(p, slot::open,
                   {logic_of(a.new_), logic_of(a.read), logic_of(a.write), logic_of(a.seek), value_or_none(a.allow)});
}

// The end of read and write: copy (its answer becomes the result), then close the port.
Cell* copy_and_close(Cell* p, Cell* port, const Cell* part) {
    // The copy runs on a pushed duplicate because forward overwrites the cell with its answer, and
    // the port itself is still needed for close.
    Cell* copied = stack::push(*p);
    forward(copied, slot::copy,
            {logic_of(part), value_or_none(part), logic::false_value, logic::false_value, none::value});
    // When the copy is unwinding, its cell is returned and close is not called.
    if (stack::exiting()) return copied;
    forward_simple(port, slot::close);
    if (stack::exiting()) return port;
    *p = *copied;
    return p;
}

// read: open, copy (its answer is the result), close.
Cell* read(Cell* p, const ReadArgs& a) {
    stack::Mark mark;
    Cell* port = stack::push(*p);
    // read sets none of /new, /read or /write on open; only /seek is passed as given.
    forward(port, slot::open,
            {logic::false_value, logic::false_value, logic::false_value, logic_of(a.seek), none::value});
    if (stack::exiting()) return port;
    *port = *p;
    return copy_and_close(p, port, a.part);
}

// write: open for writing, insert the data, copy (its answer is the result), close.
Cell* write(Cell* p, Cell* data, const WriteArgs& a) {
    // Only an integer /part becomes the insert's length, and any other gives -1 (no /part);
    // copy_and_close still receives the /part cell whole.
    int32_t length = a.part && cell::is(*a.part, T_integer) ? integer::get(*a.part) : -1;
    stack::Mark mark;
    Cell* port = stack::push(*p);
    forward(port, slot::open,
            {logic::false_value, logic::false_value, logic::true_value, logic_of(a.seek), none::value});
    if (stack::exiting()) return port;
    *port = *p;
    // A dup of 1 means no /dup, so the insert carries the data and at most a length.
    forward_adding(slot::insert, port, data, length, false, 1);
    if (stack::exiting()) return port;
    *port = *p;
    return copy_and_close(p, port, a.part);
}

// ---- text -------------------------------------------------------------------------------------------

int32_t mold(Cell* value, Cell* out, const MoldArgs& how, int32_t part) {
    // A port already being molded further out is caught here: nothing more is written and part
    // comes back unchanged.
    if (cycles::detect_q(*value, *out, part, true)) return part;
    part = string::emit(*out, "make port! [", part);
    // The fields are written one level deeper than the port itself.
    part = object::form_fields(*value, *out, how.at_depth(how.indent + 1), part, true, true);
    // The closing bracket goes on its own indented line only for a nested value that is not molded
    // flat.
    if (!how.flat && how.indent > 0) part = kov::mold::indent(*out, how.indent, part);
    return string::emit(*out, "]", part);
}

int32_t form(Cell* value, Cell* out, Cell* arg, int32_t part) {
    // form writes the same text as mold with default flags, carrying only the /part argument.
    return mold(value, out, MoldArgs{.arg = arg}, part);
}

}  // namespace

// ---- registration -----------------------------------------------------------------------------------

void init() {
    using datatype::inherit;
    // The slots not named stay empty (Rest::empty); reflect, eval_path and compare are copied from
    // the parent.
    datatype::register_type(
        {.id = T_port, .name = "port!", .rest = datatype::Rest::empty, .mark = nullptr,
         .actions = {.make = make, .reflect = inherit, .form = form, .mold = mold, .eval_path = inherit,
                     .compare = inherit, .append = append, .at = at, .back = unary<slot::back>, .change = change,
                     .clear = unary<slot::clear>, .copy = copy, .find = find, .head = unary<slot::head>,
                     .head_q = unary<slot::head_q>, .index_q = unary<slot::index_q>, .insert = insert,
                     .length_q = length_q, .move = move, .next = unary<slot::next>, .pick = pick, .poke = poke,
                     .put = put, .remove = remove, .reverse = reverse, .select = select, .sort = sort, .skip = skip,
                     .swap = swap, .tail = unary<slot::tail>, .tail_q = unary<slot::tail_q>, .take = take,
                     .trim = trim, .create = unary<slot::create>, .close = unary<slot::close>,
                     .delete_ = unary<slot::delete_>, .modify = modify, .open = open, .query = unary<slot::query>,
                     .read = read, .rename = rename, .update = unary<slot::update>, .write = write}});
}

}  // namespace kov::port
