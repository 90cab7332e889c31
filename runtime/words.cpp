/*
 * Defines the runtime's own word variables from words.def and fills them at start-up. Each
 * namespace includes words.def once with only its own X-macro defined, so each entry becomes a
 * variable in exactly one namespace. init_runtime fills the symbol ids, global words and loaded
 * words. init_routine_keywords fills the refinements on a separate call. init_ooo_issue reads
 * symbols::ooo, so it needs init_runtime to have run first.
 */
#include "runtime/words.h"

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/root.h"

// Each X-macro below leaves the others undefined: an undefined one expands to nothing.
#define WORD_NONE(ident, text)

namespace kov::words {

namespace symbols {
#define WORD_SYMBOL(ident, text) uint32_t ident = 0;
#define WORD_GLOBAL WORD_NONE
#define WORD_LOAD WORD_NONE
#define WORD_REFINEMENT WORD_NONE
#include "runtime/defs/words.def"
#undef WORD_SYMBOL
#undef WORD_GLOBAL
#undef WORD_LOAD
#undef WORD_REFINEMENT
}  // namespace symbols

namespace globals {
#define WORD_SYMBOL WORD_NONE
#define WORD_GLOBAL(ident, text) Cell ident = {};
#define WORD_LOAD WORD_NONE
#define WORD_REFINEMENT WORD_NONE
#include "runtime/defs/words.def"
#undef WORD_SYMBOL
#undef WORD_GLOBAL
#undef WORD_LOAD
#undef WORD_REFINEMENT
}  // namespace globals

namespace loaded {
#define WORD_SYMBOL WORD_NONE
#define WORD_GLOBAL WORD_NONE
#define WORD_LOAD(ident, text) Cell ident = {};
#define WORD_REFINEMENT WORD_NONE
#include "runtime/defs/words.def"
#undef WORD_SYMBOL
#undef WORD_GLOBAL
#undef WORD_LOAD
#undef WORD_REFINEMENT
}  // namespace loaded

namespace refinements {
#define WORD_SYMBOL WORD_NONE
#define WORD_GLOBAL WORD_NONE
#define WORD_LOAD WORD_NONE
#define WORD_REFINEMENT(ident, text) Cell ident = {};
#include "runtime/defs/words.def"
#undef WORD_SYMBOL
#undef WORD_GLOBAL
#undef WORD_LOAD
#undef WORD_REFINEMENT
}  // namespace refinements

Cell ooo_issue = {};

void init_runtime() {
#define WORD_SYMBOL(ident, text) symbols::ident = symbol::make(text);
// Each global word interns its own text, so it does not depend on a matching WORD_SYMBOL entry
// having run before it.
#define WORD_GLOBAL(ident, text) globals::ident = context::get_or_add_global(symbol::make(text));
#define WORD_LOAD(ident, text) loaded::ident = word::load(text);
#define WORD_REFINEMENT WORD_NONE
#include "runtime/defs/words.def"
#undef WORD_SYMBOL
#undef WORD_GLOBAL
#undef WORD_LOAD
#undef WORD_REFINEMENT
}

void init_routine_keywords() {
#define WORD_SYMBOL WORD_NONE
#define WORD_GLOBAL WORD_NONE
#define WORD_LOAD WORD_NONE
// Refinements are loaded as refinement! cells, not as the word! cells that the WORD_LOAD entries
// give.
#define WORD_REFINEMENT(ident, text) refinements::ident = word::load(text, T_refinement);
#include "runtime/defs/words.def"
#undef WORD_SYMBOL
#undef WORD_GLOBAL
#undef WORD_LOAD
#undef WORD_REFINEMENT
}

void init_ooo_issue() {
    // An issue refers to the global context, unbound (index -1).
    ooo_issue = word::cell_of(T_issue, symbols::ooo, context::global(), -1);
    if (context::boot_flag) root::append(ooo_issue);
}

const Cell* global_value(uint32_t symbol) {
    // A zero id (the value a symbol keeps until init_runtime sets it) or a missing global context
    // gives null before any lookup.
    return symbol && context::global() ? context::get_any(symbol, context::global()) : nullptr;
}

const Cell* field_value(const Cell* holder, uint32_t symbol) {
    if (!holder || !cell::is(*holder, T_object)) return nullptr;
    return object::select_word(*holder, word::cell_of(T_word, symbol));
}

// While `system` is unset or holds no object, field_value gets null or a non-object and so gives
// null.
const Cell* system_field(uint32_t symbol) { return field_value(global_value(symbols::system), symbol); }

}  // namespace kov::words
