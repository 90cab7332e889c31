/*
 * Word types are built, bound, formed, molded, compared and converted here, and registered with
 * the datatype table. A word cell keeps its symbol in w2 and its context node in w1, the node that
 * mark visits. form writes the spelling into an output string, and each mold variant wraps form
 * with a "'", ":" or "/" mark, handing on the remaining part budget. The lit-word!, set-word!,
 * get-word! and refinement! types take make, to, form and compare as inherit and supply only their
 * own mold.
 */
#include "runtime/datatypes/word.h"

#include <cstring>
#include <string>

#include "runtime/actions.h"
#include "runtime/collector.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/scalar.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unit_types.h"
#include "runtime/error.h"
#include "runtime/families.h"
#include "runtime/hashtable.h"
#include "runtime/lexer/lexer.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"
#include "runtime/words.h"
#include "runtime/root.h"
#include "runtime/series_buffer.h"

namespace kov::word {

namespace {
// A word! of the symbol bound in the global context, the word added when missing.
Cell global_word(uint32_t sym) {
    // add_word gives the slot index of the word in the global context, and the bound cell carries
    // it.
    Node g = context::global();
    int32_t index = context::add_word(g, cell_of(T_word, sym));
    return cell_of(T_word, sym, g, index);
}
}  // namespace

// ---- constructors -------------------------------------------------------------------------------

Cell& make_at(uint32_t sym, Cell& c) { return c = global_word(sym); }

Cell* make_in(uint32_t sym, Node block) {
    Cell w = global_word(sym);
    // append_cell may allocate and move the block, so the word is built first and stored in the
    // new cell only afterwards, while the pointer is still fresh.
    Cell* c = series::append_cell(block);
    *c = w;
    return c;
}

Cell* load_in(const char* text, Node block, uint32_t type) {
    Cell* c = make_in(symbol::make(text), block);
    // make_in has already bound the word globally, so only the type changes here and the binding
    // stays.
    cell::set_type(*c, type);
    return c;
}

Cell load(const char* text, uint32_t type) {
    uint32_t sym = symbol::make(text);
    // A refinement stays unbound; every other type is the word that context::add_global gives.
    Cell w = type == T_refinement ? cell_of(T_refinement, sym) : context::add_global(sym, true, true);
    cell::set_type(w, type);
    // While context::boot_flag is set, the word is also appended through root::append.
    if (context::boot_flag) root::append(w);
    return w;
}

Cell* push(const Cell& word, uint32_t type) {
    // The word is copied onto the value stack as it is, binding included, and only its type is
    // changed.
    Cell* c = stack::push(word);
    cell::set_type(*c, type);
    return c;
}

// ---- access -------------------------------------------------------------------------------------

Cell* word_at(Node ctx, uint32_t index) { return context::slot_at(ctx, index); }
Cell* value_at(Node ctx, uint32_t index) { return context::value_cell(ctx, index); }

// ---- actions ------------------------------------------------------------------------------------

int32_t form(Cell* value, Cell* out, Cell*, int32_t part) {
    // The spelling is copied first: appending to the output may move the symbol's bytes.
    symbol::Spelling sp = symbol::spelling(value->w2);
    std::string spelling(reinterpret_cast<const char*>(sp.bytes), sp.length);
    // Every byte of the spelling is the name's: a leading U+FEFF is a character of it, not
    // the mark of an encoding, and the text must mold as what loads back. The text is made in
    // a cell of the value stack, as external text is (string::load).
    Cell* held = stack::reserve();
    *held = string::cell_of(unicode::load_utf8_whole(unicode::ByteSource(reinterpret_cast<const uint8_t*>(spelling.data())),
                                                     int64_t(spelling.size())));
    // The cell is copied out before the stack slot is popped; keep then holds the copy for the
    // collector while concatenate allocates.
    Cell text = *held;
    stack::pop(1);
    collector::Root keep(text);
    int32_t n = string::rs_length_q(text);
    // take clamps part to the range 0..n: with n = 5, a part of 3 gives 3, a part of -2 gives 0
    // and a part of 9 gives 5.
    int32_t take = part < n ? (part > 0 ? part : 0) : n;
    string::concatenate(*out, text, take, 0, false, string::append_mode);
    // The result is the budget left after the spelling, and it goes negative once the spelling ran
    // past it: 3 - 5 = -2.
    return part - n;
}

namespace {

// Prefix, spelling and suffix each draw on the part budget in turn and pass on what remains, so a
// short budget cuts the text off anywhere along it.
int32_t mold_with(Cell* value, Cell* out, const char* prefix, const char* suffix, int32_t part) {
    if (prefix) part = string::emit(*out, prefix, part);
    part = form(value, out, nullptr, part);
    if (suffix) part = string::emit(*out, suffix, part);
    return part;
}

int32_t mold_word(Cell* v, Cell* out, const MoldArgs&, int32_t part) { return mold_with(v, out, nullptr, nullptr, part); }
// Only set-word! puts its mark after the spelling; the other variants put theirs before it.
int32_t mold_set_word(Cell* v, Cell* out, const MoldArgs&, int32_t part) { return mold_with(v, out, nullptr, ":", part); }
int32_t mold_lit_word(Cell* v, Cell* out, const MoldArgs&, int32_t part) { return mold_with(v, out, "'", nullptr, part); }
int32_t mold_get_word(Cell* v, Cell* out, const MoldArgs&, int32_t part) { return mold_with(v, out, ":", nullptr, part); }
int32_t mold_refinement(Cell* v, Cell* out, const MoldArgs&, int32_t part) { return mold_with(v, out, "/", nullptr, part); }

}  // namespace

// Gives 0 when the words meet under op, 1 when they differ, not_comparable for a foreign right
// operand, and for ordering ops whatever string::compare_values gives for the spellings.
int32_t compare(Cell* a, Cell* b, int32_t op) {
    uint32_t ta = cell::type(*a), tb = cell::type(*b);
    // The right operand must be a word of some kind, and an issue! on the right is comparable only
    // to an issue! on the left.
    if (!in(tb, ALL_WORD) || (tb == T_issue && ta != T_issue)) return actions::not_comparable;
    auto differ = [](bool d) { return d ? 1 : 0; };
    switch (op) {
    case actions::equal:
    case actions::not_equal:
    case actions::find_equal:
        // Loose equality ignores the word type and compares canonical symbols, so "Foo" and foo
        // meet.
        return differ(symbol::resolve(a->w2) != symbol::resolve(b->w2));
    case actions::strict_equal:
        return differ(ta != tb || a->w2 != b->w2);
    case actions::same:
        // same also demands the same context node, so two words spelled alike but bound apart
        // differ.
        return differ(ta != tb || a->w2 != b->w2 || a->w1 != b->w1);
    case actions::parse_strict:
    case actions::parse_loose: {
        // In parse a word and a lit-word match each other whatever their types; strict mode
        // compares exact symbols, and loose mode compares canonical ones.
        bool word_lit = (ta == T_word && tb == T_lit_word) || (ta == T_lit_word && tb == T_word);
        bool strict = op == actions::parse_strict;
        uint32_t sa = strict ? a->w2 : symbol::resolve(a->w2);
        uint32_t sb = strict ? b->w2 : symbol::resolve(b->w2);
        if (word_lit) return differ(sa != sb);
        return differ(ta != tb || sa != sb);
    }
    default: {
        // Ordering ops compare the spellings as strings.
        Cell x = symbol::c_string(*symbol::record(a->w2));
        Cell y = symbol::c_string(*symbol::record(b->w2));
        return string::compare_values(x, y, op, false);
    }
    }
}

namespace {

// The result is 1-based: index 0 gives 1, and a negative index gives none.
Cell* index_q(Cell* value) {
    int32_t i = index_of(*value);
    if (i < 0) *value = Cell{T_none, 0, 0, 0};
    else *value = Cell{T_integer, 0, static_cast<uint32_t>(i + 1), 0};
    return value;
}

// make and to share this routine: the result fills a fresh stack cell whose header is then set to
// the target type, so a word made from another word keeps its symbol and binding.
Cell* make_word(Cell*, Cell* spec, uint32_t type) {
    Cell* r = stack::reserve();
    uint32_t t = cell::type(*spec);
    if (in(t, ANY_WORD)) {
        *r = *spec;
        r->header = type;
    } else if (t == T_datatype) {
        // A datatype id at or past max_types falls back to entry 0; the type's name becomes a
        // global word.
        make_at(datatype::types[spec->w1 < actions::max_types ? spec->w1 : 0].name_symbol, *r);
        r->header = type;
    } else if (t == T_logic) {
        // A logic gives the global word true or false.
        make_at(spec->w1 ? words::symbols::true_ : words::symbols::false_, *r);
        r->header = type;
    } else if (t == T_string || t == T_char_) {
        // The text is loaded as one value, which must be a word of some kind.
        Cell text = *spec;
        collector::Root keep(text);
        // A char is first put into a one-character string, so both kinds of text go through
        // load_one.
        if (t == T_char_) {
            Cell* s = string::push(1, 1);
            string::append_char(s->w2, static_cast<int32_t>(spec->w2));
            text = *s;
        }
        Cell loaded{T_none, 0, 0, 0};
        // Only text the lexer refuses is a bad name: any other failure (no memory, above all)
        // is no fault of the text and passes on as it is.
        try {
            loaded = scalar::load_one(text);
        } catch (const Error& e) {
            if (!error::syntax_q(e)) throw;
            error::fire(err::script_invalid_chars);
        }
        uint32_t lt = cell::type(loaded);
        // Text that loads as a value outside the ids from T_word to T_issue, such as a number, is
        // refused as invalid chars.
        if (lt < T_word || lt > T_issue) error::fire(err::script_invalid_chars);
        *r = loaded;
        r->header = type;
    } else if (t == T_refinement || t == T_issue) {
        // The text must scan as a plain, set, get or lit word.
        symbol::Spelling sp = symbol::spelling(spec->w2);
        // The spelling is copied into a std::string, and the lexer scans that copy.
        std::string text(reinterpret_cast<const char*>(sp.bytes), sp.length);
        lexer::Options options;
        options.one_value = true;
        Cell loaded{T_none, 0, 0, 0};
        collector::Root keep_loaded(loaded);
        bool ok = true;
        int64_t used = 0;
        try {
            lexer::scan(reinterpret_cast<const uint8_t*>(text.data()), text.size(), options, none::value, loaded, &used);
        } catch (const Error& e) {
            if (!error::syntax_q(e)) throw;  // as for text, above
            ok = false;
        }
        // A name that goes on after its first word ("a b") is no word's text.
        ok = ok && uint64_t(used) == text.size();
        uint32_t lt = cell::type(loaded);
        // Only plain, set, get and lit words pass here; a refinement or issue spelling that scans
        // as anything else raises bad-to-arg with the target type and the spec.
        if (!ok || lt < T_word || lt > T_get_word) error::fire(err::script_bad_to_arg, datatype::make(type), *spec);
        *r = cell_of(T_word, spec->w2);
        // The new word takes the spec's symbol and is bound only if the global context already
        // holds that symbol; no word is added.
        if (context::find_word(context::global(), spec->w2, true) >= 0) context::bind_word(context::global(), *r);
        r->header = type;
    } else {
        error::fire(err::script_bad_to_arg, datatype::make(type), *spec);
    }
    return r;
}

}  // namespace

// ---- registration -------------------------------------------------------------------------------

void mark(const Cell& w) {
    // Only a valid node whose buffer unit is one cell is marked as a block, and any other binding
    // is skipped.
    if (!memory::valid_node(w.w1)) return;
    uint32_t flags = memory::buffer(w.w1)->flags;
    if ((flags & memory::unit_mask) != sizeof(Cell)) return;
    // Most words are bound to a context marked already (the global one, above all).
    if ((flags & memory::marked) && !collector::recording_references()) return;
    collector::mark_block(w.w1);
}

namespace {
// Every word type: the canonical symbol, so that spellings differing in case meet, as they
// compare equal.
uint32_t hash_word(const Cell& w, bool) { return hashtable::mix32(symbol::resolve(w.w2)); }
}  // namespace

void init() {
    using datatype::Rest;
    // Only word! gives a hash, and refinement! registers no index_q.
    datatype::register_type({.id = T_word, .name = "word!", .rest = Rest::empty, .mark = mark,
                             .hash = hash_word,
                             .actions = {.make = make_word, .to = make_word, .form = form, .mold = mold_word,
                                         .compare = compare, .index_q = index_q}});
    datatype::register_type({.id = T_lit_word, .name = "lit-word!", .rest = Rest::empty,
                             .mark = mark,
                             .actions = {.make = datatype::inherit, .to = datatype::inherit, .form = datatype::inherit,
                                         .mold = mold_lit_word, .compare = datatype::inherit,
                                         .index_q = datatype::inherit}});
    datatype::register_type({.id = T_set_word, .name = "set-word!", .rest = Rest::empty,
                             .mark = mark,
                             .actions = {.make = datatype::inherit, .to = datatype::inherit, .form = datatype::inherit,
                                         .mold = mold_set_word, .compare = datatype::inherit,
                                         .index_q = datatype::inherit}});
    datatype::register_type({.id = T_get_word, .name = "get-word!", .rest = Rest::empty,
                             .mark = mark,
                             .actions = {.make = datatype::inherit, .to = datatype::inherit, .form = datatype::inherit,
                                         .mold = mold_get_word, .compare = datatype::inherit,
                                         .index_q = datatype::inherit}});
    datatype::register_type({.id = T_refinement, .name = "refinement!", .rest = Rest::empty,
                             .mark = mark,
                             .actions = {.make = datatype::inherit, .to = datatype::inherit, .form = datatype::inherit,
                                         .mold = mold_refinement, .compare = datatype::inherit}});
}

}  // namespace kov::word
