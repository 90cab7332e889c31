/*
 * Implements the char! datatype: it builds char cells from code points, converts other values to a
 * char (make and to share one routine), forms, molds and compares them, and runs arithmetic and
 * bitwise actions through `math`. `math` hands the work to integer math and keeps the result
 * inside the code point range. `init` registers the action table and inherits random, absolute,
 * even? and odd?.
 */
#include "runtime/datatypes/char.h"

#include "runtime/actions.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/operation.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/vector.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/unit_types.h"
#include "runtime/error.h"
#include "runtime/families.h"
#include "runtime/numeric.h"
#include "runtime/series_buffer.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace kov::char_ {

// ---- constructors -------------------------------------------------------------------------------

Cell* make_in(memory::Node block, int32_t cp) { return &make_at(*series::append_cell(block), cp); }
// Builds the char in a freshly reserved stack cell and returns it.
Cell* push(int32_t cp) { return &make_at(*stack::reserve(), cp); }

// ---- internal routines --------------------------------------------------------------------------

namespace {

[[noreturn]] void bad_to(const Cell& v) { error::fire(err::script_bad_to_arg, datatype::make(T_char_), v); }

// Valid code points are 0 through max_code_point inclusive; every conversion and math result is
// checked against this range.
bool in_range(int64_t v) { return v >= 0 && v <= max_code_point; }

}  // namespace

// Changes `a` in place: the other operand becomes an int32 (a char or integer from w2, a float!
// converted or overflow), and the result must stay a code point. For example #"a" (97) + 1 gives
// 98, while 97 - 98 = -1 raises math_overflow.
Cell* math(Cell* a, Cell* b, int32_t op) {
    int32_t n = 0;
    switch (cell::type(*b)) {
    case T_char_:
    case T_integer: n = static_cast<int32_t>(b->w2); break;
    case T_float_:
        if (!numeric::to_int32(cell::get_double(*b), n)) error::fire(err::math_overflow);
        break;
    case T_vector:
        return vector::math_scalar_left(a, b, op);  // the vector changes in place
    default: error::fire(err::script_invalid_type, datatype::make(cell::type(*b)));
    }
    // Division goes without a result cell so that it truncates instead of giving a float!.
    Cell scratch = integer::make(0);
    int32_t r = integer::do_math(get(*a), n, op, op == operation::divide ? nullptr : &scratch);
    // A result that integer math turned into a float! in scratch counts as overflow, just like a
    // value outside the code point range.
    if (cell::is(scratch, T_float_) || !in_range(r)) error::fire(err::math_overflow);
    a->w2 = static_cast<uint32_t>(r);
    return a;
}

// ---- actions ------------------------------------------------------------------------------------

namespace {

// make and to (one routine).
Cell* to(Cell*, Cell* spec, uint32_t) {
    Cell* r = stack::reserve();
    int64_t cp = 0;
    // Every any-string! takes the string! branch.
    switch (in(cell::type(*spec), ANY_STRING) ? uint32_t(T_string) : cell::type(*spec)) {
    case T_string: {
        Cell s = *spec;
        // An empty string, or an index at or past the tail, cannot give a char and raises
        // bad-to-arg.
        if (string::rs_length_q(s) <= 0) bad_to(*spec);
        cp = string::get_char(string::rs_head(s), memory::buffer(s.w2)->unit());
        break;
    }
    case T_char_:
    case T_integer:
        cp = static_cast<int32_t>(spec->w2);
        if (!in_range(cp)) error::fire(err::script_out_of_range, *spec);
        break;
    case T_float_:
    case T_percent: {
        int32_t v;
        if (!numeric::to_int32(cell::get_double(*spec), v) || !in_range(v))
            error::fire(err::script_out_of_range, *spec);
        cp = v;
        break;
    }
    case T_binary: {
        memory::Buffer* b = memory::buffer(spec->w2);
        uint32_t index = spec->w1;
        if (index >= b->used()) bad_to(*spec);
        // Decoding is bounded by the bytes left after the index, so a UTF-8 sequence is never read
        // past the tail.
        int64_t budget = b->used() - index;
        int32_t decoded = unicode::decode_utf8_bounded(b->head_ptr() + index, budget);
        if (decoded < 0) bad_to(*spec);  // a sequence cut by the tail
        cp = decoded;
        break;
    }
    default: bad_to(*spec);
    }
    make_at(*r, static_cast<int32_t>(cp));
    return r;
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t part) {
    string::append_char(buffer->w2, get(*value));
    // The output budget `part` drops by one for the single char formed.
    return part - 1;
}

int32_t mold(Cell* value, Cell* buffer, const MoldArgs& how, int32_t part) {
    string::concatenate_literal(*buffer, "#\"");
    string::mold_char(*buffer, get(*value), how.all);
    string::concatenate_literal(*buffer, "\"");
    // Counts four toward `part`: the two-character prefix, the char and the closing quote,
    // whatever length the molded char really has.
    return part - 4;
}

int32_t compare(Cell* value, Cell* other, int32_t op) {
    uint32_t t = cell::type(*other);
    // Strict and find equality with any non-char gives 1 (unequal); otherwise a char is compared
    // by value with a char or an integer, so #"a" against 97 gives 0.
    if ((op == actions::strict_equal || op == actions::find_equal) && t != T_char_) return 1;
    if (t != T_char_ && t != T_integer) return actions::not_comparable;
    return actions::sign_of(int64_t(get(*value)) - int64_t(static_cast<int32_t>(other->w2)));
}

Cell* add_a(Cell* a, Cell* b) { return char_::math(a, b, operation::add); }
Cell* subtract_a(Cell* a, Cell* b) { return char_::math(a, b, operation::subtract); }
Cell* multiply_a(Cell* a, Cell* b) { return char_::math(a, b, operation::multiply); }
Cell* divide_a(Cell* a, Cell* b) { return char_::math(a, b, operation::divide); }
Cell* remainder_a(Cell* a, Cell* b) { return char_::math(a, b, operation::remainder); }
Cell* and_a(Cell* a, Cell* b) { return char_::math(a, b, operation::and_); }
Cell* or_a(Cell* a, Cell* b) { return char_::math(a, b, operation::or_); }
Cell* xor_a(Cell* a, Cell* b) { return char_::math(a, b, operation::xor_); }

}  // namespace

void init() {
    using datatype::inherit;
    // The add, subtract, multiply, divide, remainder, and, or and xor entries all route to `math`
    // with their operation code.
    datatype::register_type({.id = T_char_, .name = "char!", .rest = datatype::Rest::empty,
                             .mark = nullptr,
                             .actions = {.make = to, .random = inherit, .to = to, .form = form, .mold = mold,
                                         .compare = compare, .absolute = inherit, .add = add_a,
                                         .divide = divide_a, .multiply = multiply_a,
                                         .remainder = remainder_a, .subtract = subtract_a,
                                         .even_q = inherit, .odd_q = inherit, .and_t = and_a,
                                         .or_t = or_a, .xor_t = xor_a}});
}

}  // namespace kov::char_
