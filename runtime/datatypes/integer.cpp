/*
 * Implements integer! over the signed 32-bit value held in a cell's w2: constructors, the decimal
 * formatter, the 32-bit arithmetic worker and the action table that init registers. Most actions
 * rewrite the left operand's cell in place. math chooses its path by the right operand's type:
 * integer and char! pairs go through do_math, and float, pair, point, tuple, date, money and
 * vector operands go to those types' own math. Where the other type owns the operation, the
 * operands are swapped first. The conversions (to, make) answer in a freshly reserved stack cell,
 * and char! shares these actions because get accepts both types.
 */
#include "runtime/datatypes/integer.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "runtime/actions.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/operation.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/scalar.h"
#include "runtime/datatypes/vector.h"
#include "runtime/datatypes/unit_types.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/unit_types.h"
#include "runtime/datatypes/word.h"
#include "runtime/error.h"
#include "runtime/families.h"
#include "runtime/lexer/tokenizer.h"
#include "runtime/numeric.h"
#include "runtime/random.h"
#include "runtime/runtime.h"
#include "runtime/series_buffer.h"
#include "runtime/stack.h"
#include "runtime/words.h"

namespace kov::integer {

// ---- constructors -------------------------------------------------------------------------------

Cell* make_in(memory::Node block, int32_t v) { return &make_at(*series::append_cell(block), v); }
Cell* push(int32_t v) { return &make_at(*stack::reserve(), v); }
Cell* box(int32_t v) { return &make_at(*stack::arguments(), v); }

// ---- internal routines --------------------------------------------------------------------------

int32_t abs(int32_t n) {
    // The magnitude 2147483648 has no 32-bit form, so the one negative value without a positive
    // counterpart raises instead of wrapping back to itself.
    if (n == INT32_MIN) error::fire(err::math_overflow);
    return n < 0 ? -n : n;
}

// Digits are written from the end of a local buffer toward its front, then copied after an
// optional sign. Example: -1234 has magnitude 1234; the loop writes "34" and leaves 12, which is
// at least 10 and so is written as the pair "12", giving "-1234" and length 5.
uint32_t form_signed(int32_t n, char* out) {
    // Two digits per division: a number made into text is the commonest form (append, join).
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // A magnitude has at most ten digits (2147483648), so twelve bytes leave room; out needs the
    // same twelve: a sign, ten digits and the terminator.
    char digits[12];
    char* d = digits + sizeof digits;
    // Work on the magnitude as unsigned, which also holds -2147483648.
    uint32_t v = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    while (v >= 100) {
        uint32_t r = v % 100;
        v /= 100;
        d -= 2;
        // Pair r starts at offset 2*r in the table: r = 34 reads the characters "34".
        std::memcpy(d, pairs + 2 * r, 2);
    }
    // A remainder of 10 to 99 is one pair, and 0 to 9 is a single digit, so 0 forms as "0".
    if (v >= 10) {
        d -= 2;
        std::memcpy(d, pairs + 2 * v, 2);
    } else {
        *--d = static_cast<char>('0' + v);
    }
    uint32_t len = 0;
    if (n < 0) out[len++] = '-';
    uint32_t count = static_cast<uint32_t>(digits + sizeof digits - d);
    std::memcpy(out + len, d, count);
    len += count;
    // The terminator is written but is not counted in the returned length.
    out[len] = '\0';
    return len;
}

namespace {

// Turns the result cell into a float! in place; do_math and power use it when no 32-bit answer
// exists.
void set_float(Cell& c, double d) {
    c.header = T_float_;
    cell::set_double(c, d);
}



[[noreturn]] void type_limit() { error::fire(err::script_type_limit, datatype::make(T_integer)); }
[[noreturn]] void bad_to(const Cell& v) { error::fire(err::script_bad_to_arg, datatype::make(T_integer), v); }

}  // namespace

// Each case either fills r or sets overflow with the exact double answer. The shared tail then
// writes a float into result on overflow, or else writes the integer into result->w2 and keeps the
// cell's type.
int32_t do_math(int32_t a, int32_t b, int32_t op, Cell* result) {
    int32_t r = 0;
    bool overflow = false;
    double exact = 0;
    switch (op) {
    case operation::add:
    case operation::subtract:
    case operation::multiply:
        // Example: 2147483647 + 1 fails fast_math, so the cell becomes the float 2147483648.0.
        overflow = !fast_math(a, b, op, r);
        exact = op == operation::add ? double(a) + double(b) : op == operation::subtract ? double(a) - double(b) : double(a) * double(b);
        break;
    case operation::divide:
        if (b == 0) error::fire(err::math_zero_divide);
        // -2147483648 / -1 has no 32-bit quotient (and would trap): refused like absolute.
        if (b == -1 && a == INT32_MIN) error::fire(err::math_overflow);
        // Without a result cell, an uneven quotient truncates toward zero (7 / 2 answers 3); with
        // a cell it becomes the float 3.5.
        if (result && a % b != 0) {
            overflow = true;
            exact = double(a) / double(b);
            break;
        }
        r = a / b;
        break;
    case operation::remainder:
        // fast_math answers for every divisor except 0 and -1, so past this line b is one of those
        // two.
        if (fast_math(a, b, op, r)) break;
        if (b == 0) error::fire(err::math_zero_divide);
        if (b == -1 && a == INT32_MIN) error::fire(err::math_overflow);  // as its quotient
        // Any other dividend divided by -1 leaves a remainder of 0.
        r = 0;  // by -1
        break;
    case operation::or_: r = a | b; break;
    case operation::and_: r = a & b; break;
    case operation::xor_: r = a ^ b; break;
    default: runtime::no_switch_matched();
    }
    if (overflow) {
        if (result) set_float(*result, exact);
        return 0;
    }
    // Only w2 is written, so a char! on the left stays a char!.
    if (result) result->w2 = static_cast<uint32_t>(r);
    return r;
}

Cell* math(Cell* a, Cell* b, int32_t op) {
    switch (cell::type(*b)) {
    case T_integer:
    case T_char_:
        // do_math's return value is ignored: the integer or float result is already in a.
        do_math(get(*a), get(*b), op, a);
        return a;
    case T_float_:
    case T_percent:
    case T_time:
        return float_::math(a, b, op);
    case T_pair:
    case T_point2d:
    case T_point3d: {
        // The other type owns the operation: the operands are swapped. Dividing by it, or
        // taking a remainder by it, does not commute: swapped, it would answer the other
        // value's quotient or remainder by the integer, not the one asked for, so it is refused.
        if (op == operation::divide || op == operation::remainder) {
            error::fire(err::script_not_related, op == operation::divide ? words::loaded::divide : words::loaded::remainder,
                        datatype::make(T_integer));
        }
        // After the swap, a holds the pair or point and b the integer, which those types' math
        // takes as the scalar operand.
        std::swap(*a, *b);
        uint32_t t = cell::type(*a);
        if (op == operation::subtract) {
            // The integer minus the value: the negated value plus the integer.
            if (t == T_pair) return pair::subtract_from(a, b);
            // For points, integer minus point becomes the negated point plus the integer; pairs
            // are handled by subtract_from on the line above.
            actions::lookup<actions::slot::negate>(t)(a);
            op = operation::add;
        }
        if (t == T_pair) return pair::math(a, b, op);
        return t == T_point2d ? point2d::math(a, b, op) : point3d::math(a, b, op);
    }
    case T_tuple:
        return tuple::math(a, b, op);
    case T_date: {
        // Days added to a date: the date owns the operation. Nothing else commutes.
        if (op != operation::add) {
            // The error names the refused operation: subtract, multiply and divide use their
            // loaded words, and the others load a word by its spelling.
            Cell w = op == operation::subtract ? words::loaded::subtract
                   : op == operation::multiply ? words::loaded::multiply
                   : op == operation::divide   ? words::loaded::divide
                                    : word::load(op == operation::remainder ? "remainder" : op == operation::or_ ? "or~" : op == operation::and_ ? "and~" : "xor~");
            error::fire(err::script_not_related, w, datatype::make(T_integer));
        }
        std::swap(*a, *b);
        // The swap leaves the date in a and the integer count in b.
        return date::math(a, b, operation::add);
    }
    case T_money:
        return money::math(a, b, op);
    case T_vector:
        return vector::math_scalar_left(a, b, op);  // the vector changes in place
    default:
        error::fire(err::script_invalid_type, datatype::make(cell::type(*b)));
    }
}

// ---- actions ------------------------------------------------------------------------------------

namespace {

// The answer goes into a newly reserved stack cell and spec is left untouched; every string type
// is read through the string! case.
Cell* to(Cell*, Cell* spec, uint32_t) {
    Cell* r = stack::reserve();
    switch (in(cell::type(*spec), ANY_STRING) ? uint32_t(T_string) : cell::type(*spec)) {
    case T_integer: *r = make(get(*spec)); break;
    case T_char_: *r = make(static_cast<int32_t>(spec->w2)); break;
    case T_float_:
    case T_percent: {
        int32_t v;
        // A float or percent whose conversion fails raises script/type-limit, naming integer!.
        if (!numeric::to_int32_within(cell::get_double(*spec), v)) type_limit();
        *r = make(v);
        break;
    }
    case T_time: {
        int32_t v;
        // Half a second is added to the time's double before it is converted.
        if (!numeric::to_int32(cell::get_double(*spec) + 0.5, v)) type_limit();
        *r = make(v);
        break;
    }
    case T_string: {
        Cell s = *spec;
        // The length and head are taken from the string's position, so only the text from its
        // index on is scanned; the buffer's unit is passed to the scanner along with the bytes.
        int32_t count = string::rs_length_q(s);
        const uint8_t* p = string::rs_head(s);
        int32_t fault;
        int32_t v = tokenizer::scan_integer(p, count, memory::buffer(s.w2)->unit(), &fault);
        // A text holding no digit ("", "+", "-", "'") is no number: the scan reports it as
        // bad text, and it raises here rather than answer the 0 it read.
        if (fault) bad_to(*spec);
        *r = make(v);
        break;
    }
    case T_binary: {
        memory::Buffer* b = memory::buffer(spec->w2);
        uint32_t index = spec->w1;
        uint32_t used = b->used();
        uint32_t v = 0;
        // Up to four bytes from the position are read big-endian; fewer bytes give a smaller
        // number. Example: #{0102} gives 258, and #{FFFFFFFF} gives -1 through the cast.
        for (uint32_t i = index; i < used && i < index + 4; ++i) v = v << 8 | b->head_ptr()[i];
        *r = make(static_cast<int32_t>(v));
        break;
    }
    case T_issue: {
        // The name read as up to 8 hex digits, a 32-bit pattern (#FFFFFFFF is -1).
        symbol::Spelling sp = symbol::spelling(spec->w2);
        // More than eight hex digits would not fit in 32 bits.
        if (sp.length > 8) error::fire(err::script_invalid_data, *spec);
        uint32_t v = 0;
        for (uint32_t i = 0; i < sp.length; ++i) {
            uint8_t c = sp.bytes[i];
            // Any character that is not a hex digit maps to 16 and raises script/invalid-data.
            uint32_t d = c >= '0' && c <= '9' ? c - '0'
                       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                       : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 16;
            if (d > 15) error::fire(err::script_invalid_data, *spec);
            v = v << 4 | d;
        }
        *r = make(static_cast<int32_t>(v));
        break;
    }
    case T_date: {
        int64_t seconds = date::to_epoch(*spec);
        // The epoch seconds come as 64 bits; a date outside the 32-bit range raises
        // script/type-limit instead of being truncated.
        if (seconds < INT32_MIN || seconds > INT32_MAX) type_limit();
        *r = make(static_cast<int32_t>(seconds));
        break;
    }
    case T_money:
        *r = make(money::to_integer(*spec));
        break;
    default:
        bad_to(*spec);
    }
    return r;
}

Cell* make_action(Cell* proto, Cell* spec, uint32_t type) {
    // Only make accepts logic!: true gives 1 and false gives 0. Every other value is converted as
    // to converts it.
    if (cell::is(*spec, T_logic)) return push(spec->w1 ? 1 : 0);
    return to(proto, spec, type);
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t part) {
    char text[12];
    // text has the twelve bytes that form_signed needs. part is the remaining output limit and is
    // passed through to emit.
    form_signed(get(*value), text);
    return string::emit(*buffer, text, part);
}

int32_t mold(Cell* value, Cell* buffer, const MoldArgs& how, int32_t part) {
    // Molded text is the same as formed text, so the mold options have no effect.
    return form(value, buffer, how.arg, part);
}

int32_t compare(Cell* value, Cell* other, int32_t op) {
    uint32_t t = cell::type(*other);
    // Under strict and find equality, any other type, char! included, answers 1 (unequal) without
    // its value being compared.
    if ((op == actions::strict_equal || op == actions::find_equal) && t != T_integer) return 1;
    switch (t) {
    case T_integer:
    case T_char_:
        // The difference is taken in 64 bits, so extremes keep their sign: 2147483647 against
        // -2147483648 is 4294967295, positive. A char! is compared by its code point.
        return actions::sign_of(int64_t(get(*value)) - int64_t(static_cast<int32_t>(other->w2)));
    case T_float_:
    case T_percent:
    case T_time: {
        // The integer is promoted to float! and compared by float_'s rules against float, percent
        // and time.
        Cell as_float = float_::make(get(*value));
        return float_::compare(&as_float, other, op);
    }
    case T_money: {
        // money! owns the comparison: asked the other way round, an order is reversed.
        Cell m = money::from_int32(get(*value));
        int32_t r = money::compare(other, &m, op);
        // An equality answer or a not-comparable answer needs no flip; only an ordering sign is
        // negated. Example: if money's compare says the other value is greater with 1, the integer
        // side answers -1.
        return actions::equality_code(op) || r == actions::not_comparable ? r : -r;
    }
    default:
        return actions::not_comparable;
    }
}

Cell* absolute(Cell* value) {
    value->w2 = static_cast<uint32_t>(abs(get(*value)));
    return value;
}

Cell* negate(Cell* value) {
    // Negating the minimum would wrap back to itself, so it raises instead.
    if (get(*value) == INT32_MIN) error::fire(err::math_overflow);
    value->w2 = static_cast<uint32_t>(-get(*value));
    return value;
}

Cell* complement(Cell* value) {
    // This is a bitwise not of the raw word: ~5 is -6.
    value->w2 = ~value->w2;
    return value;
}

// Testing the low bit gives the right parity for negatives too in two's complement: -3 is odd.
bool even_q(Cell* value) { return (value->w2 & 1) == 0; }
bool odd_q(Cell* value) { return (value->w2 & 1) != 0; }

Cell* add_a(Cell* a, Cell* b) { return math(a, b, operation::add); }
Cell* subtract_a(Cell* a, Cell* b) { return math(a, b, operation::subtract); }
Cell* multiply_a(Cell* a, Cell* b) { return math(a, b, operation::multiply); }
Cell* divide_a(Cell* a, Cell* b) { return math(a, b, operation::divide); }
Cell* remainder_a(Cell* a, Cell* b) { return math(a, b, operation::remainder); }
Cell* and_a(Cell* a, Cell* b) { return math(a, b, operation::and_); }
Cell* or_a(Cell* a, Cell* b) { return math(a, b, operation::or_); }
Cell* xor_a(Cell* a, Cell* b) { return math(a, b, operation::xor_); }

// Both the base and the exponent have been turned into doubles, so the answer is a float! even
// when it is exact.
Cell* float_power(Cell* base, double b, double e) {
    set_float(*base, std::pow(b, e));
    return base;
}

Cell* power(Cell* base, Cell* exponent) {
    uint32_t t = cell::type(*exponent);
    // Only integer and float exponents are accepted; anything else raises the expect-arg error for
    // argument 1.
    if (t != T_integer && t != T_float_) actions::fire_expect_arg(*exponent, 1);
    if (t == T_float_) return float_power(base, get(*base), cell::get_double(*exponent));
    int32_t e = get(*exponent);
    // A negative exponent always answers a float: 2 ** -1 is 0.5.
    if (e < 0) return float_power(base, get(*base), e);
    // Exponentiation by squaring; any overflow redoes the whole power in floating point.
    int32_t b = get(*base);
    int32_t result = 1;
    // Example 3 ** 5: at n=5 result becomes 3 and b is squared to 9; at n=2 b becomes 81; at n=1
    // result becomes 243.
    for (uint32_t n = static_cast<uint32_t>(e); n; n >>= 1) {
        if ((n & 1) && __builtin_mul_overflow(result, b, &result)) return float_power(base, get(*base), e);
        // The n>>1 test skips squaring b after its last use, so a square that would overflow but
        // is never needed does not send the answer to float.
        if ((n >> 1) && __builtin_mul_overflow(b, b, &b)) return float_power(base, get(*base), e);
    }
    base->w2 = static_cast<uint32_t>(result);
    return base;
}

// Rounds the magnitude to a multiple of the scale's absolute value, then restores the sign; w is
// the lower multiple and u the upper. Example: -7 with scale 5 gives v=7, r=2, w=5, u=10. The
// default picks w because 2 < 3, giving -5; floor gives -10 and ceiling gives -5.
Cell* round(Cell* n, Cell* scale, const RoundArgs& how) {
    if (scale && cell::is(*scale, T_money)) {
        error::fire(err::script_not_related, scalar::calling_word(), datatype::make(T_money));
    }
    int32_t value = get(*n);
    // The minimum has no positive magnitude to round, so it is returned unchanged.
    if (value == INT32_MIN) return n;
    int32_t s = 1;
    if (scale) {
        if (!cell::is(*scale, T_integer)) {
            // Any non-integer scale turns the integer into a float and rounds it there, so the
            // answer is a float.
            float_::make_at(*n, value);
            return float_::round(n, scale, how);
        }
        // abs raises math/overflow for a scale of -2147483648.
        s = abs(get(*scale));
    }
    // A zero scale leaves the value unchanged.
    if (s == 0) return n;
    int64_t v = value < 0 ? -int64_t(value) : value;
    int64_t r = v % s;
    int64_t t = v / s;
    if (r == 0) return n;
    int64_t w = v - r;
    int64_t u = v + (s - r);
    bool negative = value < 0;
    // Moving away from zero raises math/overflow when the upper multiple exceeds 2147483647:
    // 2147483647 with scale 10 has u = 2147483650.
    auto away = [&]() -> int64_t {
        if (u > INT32_MAX) error::fire(err::math_overflow);
        return u;
    };
    int64_t chosen;  // a magnitude, the value's sign put back below, unless signed already
    bool signed_result = false;
    if (how.down) {
        chosen = w;
    } else if (how.floor) {
        // Floor and ceiling work on the signed value, so they switch between w and u by sign and
        // produce a signed result directly.
        chosen = negative ? -away() : w;
        signed_result = true;
    } else if (how.ceiling) {
        chosen = negative ? -w : away();
        signed_result = true;
    } else if (r < s - r) {
        chosen = w;
    } else if (r > s - r) {
        chosen = away();
    } else if (how.even) {
        chosen = (t & 1) ? away() : w;
    } else if (how.half_down) {
        chosen = w;
    } else if (how.half_ceiling) {
        chosen = negative ? -w : away();
        signed_result = true;
    } else {
        chosen = away();
    }
    if (!signed_result && negative) chosen = -chosen;
    n->w2 = static_cast<uint32_t>(static_cast<int32_t>(chosen));
    return n;
}

// Also char!'s: the value's type is kept, so a character gives a character.
Cell* random(Cell* value, const RandomArgs& how) {
    bool seed = how.seed, secure = how.secure;
    int32_t n = static_cast<int32_t>(value->w2);
    if (seed) {
        // Seeding replaces the value cell with unset.
        random::seed(n);
        return &unset::make_at(*value);
    }
    // Only w2 is replaced, so a char! stays a char!.
    value->w2 = static_cast<uint32_t>(random::integer(secure, n));
    return value;
}

}  // namespace

void init() {
    // same and hash read only w2, the word that holds the value.
    datatype::register_type({.id = T_integer, .name = "integer!", .rest = datatype::Rest::empty,
                             .mark = nullptr, .same = datatype::same::second, .hash = datatype::hashing::second,
                             .actions = {.make = make_action, .random = random, .to = to, .form = form, .mold = mold,
                                         .compare = compare, .absolute = absolute, .add = add_a, .divide = divide_a,
                                         .multiply = multiply_a, .negate = negate, .power = power,
                                         .remainder = remainder_a, .round = round, .subtract = subtract_a,
                                         .even_q = even_q, .odd_q = odd_q, .and_t = and_a, .complement = complement,
                                         .or_t = or_a, .xor_t = xor_a}});
}

}  // namespace kov::integer
