/*
 * Implements issue!, a word-like value whose name is a symbol kept in w2. Constructors build the
 * cell; make_action, which also serves as to, finds the symbol from a string, a character or a
 * word. Any other spec is handed to word!'s make. mold writes "#" before word!'s form, form is
 * inherited, and issues are compared only with issues, through word!'s compare.
 */
#include "runtime/datatypes/issue.h"

#include "runtime/actions.h"
#include "runtime/collector.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/error.h"
#include "runtime/families.h"
#include "runtime/root.h"
#include "runtime/series_buffer.h"
#include "runtime/stack.h"

namespace kov::issue {

// ---- constructors -------------------------------------------------------------------------------

Cell make(uint32_t symbol) { return Cell{T_issue, context::global(), symbol, 0xFFFFFFFFu}; }

Cell& make_at(Cell& c, uint32_t symbol) {
    Cell v = make(symbol);
    // Retyping the target's header keeps its flags while the type becomes issue!.
    v.header = cell::retyped(c.header, T_issue);
    return c = v;
}

Cell* make_in(memory::Node block, uint32_t symbol) { return &make_at(*series::append_cell(block), symbol); }
Cell* push(uint32_t symbol) { return stack::push(make(symbol)); }

Cell* load(const char* text) {
    uint32_t sym = symbol::make(text);
    // During boot, the issue is appended to the root block instead of being pushed on the stack.
    if (context::boot_flag) return make_in(root::block(), sym);
    return push(sym);
}

// ---- actions ------------------------------------------------------------------------------------

Cell* make_action(Cell* proto, Cell* spec, uint32_t) {
    uint32_t t = cell::type(*spec);
    uint32_t sym;
    // Only a string! is taken as the name: a tag, file, url, email or ref goes to word!'s make,
    // which refuses it, as it does for to word!.
    if (t == T_string) {
        sym = symbol::find_string(*spec, -1);
    } else if (t == T_char_) {
        // A character becomes a one-character string on the stack so its symbol can be found as
        // text; the temporary string is popped afterwards.
        Cell* s = string::push(1, 1);
        string::append_char(s->w2, static_cast<int32_t>(spec->w2));
        sym = symbol::find_string(*s, -1);
        stack::pop(1);
    } else if (in(t, ALL_WORD)) {
        sym = spec->w2;
    } else {
        // Other types go through word!'s make, asked for T_issue, and the symbol of its answer is
        // taken; if word! has no make, the proto raises the expect-arg error.
        auto fn = actions::lookup<actions::slot::make>(T_word);
        if (!fn) actions::fire_expect_arg(*proto, 0);
        sym = fn(proto, spec, T_issue)->w2;
    }
    return push(sym);
}

namespace {

int32_t mold(Cell* value, Cell* out, const MoldArgs& how, int32_t part) {
    part = string::emit(*out, "#", part);
    return word::form(value, out, how.arg, part);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
    // Only another issue compares; any other value, a word with the same spelling included, is not
    // comparable.
    if (!cell::is(*b, T_issue)) return actions::not_comparable;
    return word::compare(a, b, op);
}

}  // namespace

// ---- registration -------------------------------------------------------------------------------

void init() {
    datatype::register_type({.id = T_issue, .name = "issue!", .rest = datatype::Rest::empty,
                             .mark = word::mark,
                             .actions = {.make = make_action, .to = make_action, .form = datatype::inherit,
                                         .mold = mold, .compare = compare}});
}

}  // namespace kov::issue
