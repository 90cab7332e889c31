/*
 * Gives datatype! values their form, mold and compare actions and registers the type with them.
 * make_in and push build a datatype value in a new cell at a block's tail or on the value stack.
 * Form writes the name from the types table, mold writes the name from name_of, and compare
 * answers only equality.
 */
#include "runtime/datatypes/unit_types.h"

#include "runtime/actions.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/error.h"
#include "runtime/runtime.h"
#include "runtime/series_buffer.h"
#include "runtime/stack.h"

namespace kov {

namespace datatype {

Cell* make_in(memory::Node block, uint32_t type) { return &make_at(*series::append_cell(block), type); }
Cell* push(uint32_t type) { return &make_at(*stack::reserve(), type); }

namespace {

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t part) {
    // An id at or past actions::max_types reads entry 0; an entry with no name writes nothing and
    // gives back part unchanged.
    const TypeEntry& t = types[value->w1 < actions::max_types ? value->w1 : 0];
    if (!t.name) return part;
    string::concatenate_literal_part(*buffer, t.name, static_cast<uint32_t>(t.name_length));
    // part is the remaining length budget, so it drops by the name's length.
    return part - t.name_length;
}

int32_t mold(Cell* value, Cell* buffer, const MoldArgs& how, int32_t part) {
    const char* name = name_of(value->w1);
    // An unnamed id molds as empty text, so with all only the brackets are written.
    if (!name) name = "";
    if (how.all) part = string::emit(*buffer, "#(", part);
    part = string::emit(*buffer, name, part);
    if (how.all) part = string::emit(*buffer, ")", part);
    return part;
}

int32_t compare(Cell* value, Cell* other, int32_t op) {
    // Ordering operations are not comparable; for equality, 0 means the same type id and 1 means
    // another value.
    if (!actions::equality_code(op)) return actions::not_comparable;
    return cell::is(*other, T_datatype) && other->w1 == value->w1 ? 0 : 1;
}

}  // namespace

void init() {
    register_type({.id = T_datatype, .name = "datatype!", .rest = Rest::empty, .mark = nullptr,
                   .same = same::first, .hash = hashing::first,
                   .actions = {.form = form, .mold = mold, .compare = compare}});
}

}  // namespace datatype

}  // namespace kov
