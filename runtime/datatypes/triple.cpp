/*
 * Stores three 32-bit integers in a triple! cell, built in place at a block's end or on the stack
 * through make_at. Form and mold both write it as the construction make triple! [a b c]. The type
 * registers with payload hashing and with only these two actions.
 */
#include "runtime/datatypes/triple.h"

#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/series_buffer.h"
#include "runtime/stack.h"

namespace kov::triple {

// ---- constructors -------------------------------------------------------------------------------

Cell* make_in(memory::Node block, int32_t a, int32_t b, int32_t c) {
    return &make_at(*series::append_cell(block), a, b, c);
}
Cell* push(int32_t a, int32_t b, int32_t c) { return &make_at(*stack::reserve(), a, b, c); }

// ---- actions ------------------------------------------------------------------------------------

namespace {

// form and mold alike: the construction that makes the value.
int32_t form(Cell* t, Cell* out, Cell*, int32_t part) {
    char text[64] = "make triple! [";
    // 14 is the length of the opening text. The 64 bytes hold it plus three signed values of at
    // most 11 characters, two spaces, the bracket and the NUL, 51 in all.
    uint32_t n = 14;
    for (uint32_t i = 0; i < 3; ++i) {
        if (i) text[n++] = ' ';
        n += integer::form_signed(at(*t, i), text + n);
    }
    text[n++] = ']';
    text[n] = 0;
    return string::emit(*out, text, part);
}

int32_t mold(Cell* t, Cell* out, const MoldArgs& how, int32_t part) { return form(t, out, how.arg, part); }

}  // namespace

// ---- registration -------------------------------------------------------------------------------

void init() {
    datatype::register_type({.id = T_triple, .name = "triple!", .rest = datatype::Rest::empty,
                             .mark = nullptr, .hash = datatype::hashing::payload,
                             .actions = {.form = form, .mold = mold}});
}

}  // namespace kov::triple
