/*
 * Implements tuple!, a length of at least min_length and at most max_length bytes. The bytes are
 * packed into the three payload words of a cell, and the length sits in the header. make_at
 * zero-fills the payload past the length; fresh builds on it and also drops header flags and pads
 * short tuples to min_length, and make/to, binary, issue and integer input go through it. All
 * arithmetic and bitwise operators funnel into math, which works byte by byte and saturates each
 * result to 0..255. pick, paths and set_byte address bytes from 1. Comparison and hashing count
 * missing bytes as 0, whereas same? also needs equal lengths.
 */
#include "runtime/datatypes/tuple.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "runtime/actions.h"
#include "runtime/cells.h"
#include "runtime/hashtable.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/operation.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/scalar.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unit_types.h"
#include "runtime/datatypes/word.h"
#include "runtime/error.h"
#include "runtime/families.h"
#include "runtime/numeric.h"
#include "runtime/random.h"
#include "runtime/runtime.h"
#include "runtime/series_buffer.h"
#include "runtime/stack.h"
#include "runtime/words.h"

namespace kov::tuple {

// ---- constructors -------------------------------------------------------------------------------

Cell& make_at(Cell& c, const uint8_t* bytes, uint32_t count) {
    // Zero-filled first, so every byte past count reads as 0, which math counts on for a shorter
    // right tuple. A count over max_length is cut down, not refused; bytes must hold at least the
    // cut count.
    uint8_t payload[12] = {};
    if (count > max_length) count = max_length;
    std::memcpy(payload, bytes, count);
    c.header = cell::retyped(c.header, T_tuple) | (count << length_shift);
    std::memcpy(&c.w1, payload, 4);
    std::memcpy(&c.w2, payload + 4, 4);
    std::memcpy(&c.w3, payload + 8, 4);
    return c;
}

Cell make(uint32_t count, uint32_t w1, uint32_t w2, uint32_t w3) {
    // The length is masked to four bits, and the words are stored as given, unchecked.
    return Cell{T_tuple | ((count & 0xF) << length_shift), w1, w2, w3};
}

Cell* make_in(memory::Node block, const uint8_t* bytes, uint32_t count) {
    return &make_at(*series::append_cell(block), bytes, count);
}

Cell* push(uint32_t count, uint32_t w1, uint32_t w2, uint32_t w3) { return stack::push(make(count, w1, w2, w3)); }

namespace {

// A whole new tuple cell (no header flags) of count bytes (at most 12), zero bytes added up
// to 3.
Cell fresh(const uint8_t* bytes, uint32_t count) {
    // Example: the two bytes 7 and 9 give 7.9.0, since the length is raised to min_length after
    // the copy. Starting from a bare T_tuple header, no flags of an earlier cell survive.
    uint8_t payload[12] = {};
    count = std::min(count, max_length);
    std::memcpy(payload, bytes, count);
    Cell c{T_tuple, 0, 0, 0};
    return make_at(c, payload, std::max(count, min_length));
}

}  // namespace

Cell* push_from_ints(uint32_t n, const int32_t* values) {
    uint8_t bytes[12] = {};
    n = std::min(n, max_length);
    // Each integer keeps only its low eight bits, with no saturation: 256 becomes 0 and -1 becomes
    // 255, unlike set_byte and math.
    for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(values[i]);
    return stack::push(fresh(bytes, n));
}

Cell& make_rgba(Cell& c, int32_t r, int32_t g, int32_t b, int32_t a) {
    uint8_t bytes[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                        static_cast<uint8_t>(a)};
    // An alpha of -1 means none, giving three bytes, else four. Channels are cut to their low
    // eight bits, so 300 gives 44.
    return c = fresh(bytes, a == -1 ? 3 : 4);
}

// ---- internal routines --------------------------------------------------------------------------

namespace {

[[noreturn]] void bad_to(const Cell& spec) { error::fire(err::script_bad_to_arg, datatype::make(T_tuple), spec); }

uint8_t clamp_byte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// A hexadecimal digit's value, or -1. Only ASCII digits count: a character above 127 is
// never a digit, whatever its low bits.
int32_t hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

Cell& from_binary(const Cell& binary, Cell& out) {
    memory::Buffer* b = memory::buffer(binary.w2);
    uint32_t used = b->used();
    // A position past the tail gives no bytes, and at most max_length bytes are taken. fresh pads,
    // so a one-byte binary holding 10 yields 10.0.0.
    uint32_t index = std::min(binary.w1, used);
    uint32_t count = std::min(used - index, max_length);
    return out = fresh(b->head_ptr() + index, count);
}

Cell& from_hex(const Cell& issue, Cell& out) {
    symbol::Spelling sp = symbol::spelling(word::symbol_of(issue));
    uint32_t n = sp.length;
    // Only 3, 6 or 8 digits are accepted: three short digits or three pairs give three bytes, and
    // four pairs give four.
    if (n != 3 && n != 6 && n != 8) error::fire(err::script_invalid_data, issue);
    int32_t digits[8];
    for (uint32_t i = 0; i < n; ++i) {
        digits[i] = hex_digit(sp.bytes[i]);
        if (digits[i] < 0) error::fire(err::script_invalid_data, issue);
    }
    uint8_t bytes[4] = {};
    if (n == 3) {
        // A short digit stands for itself doubled, hence times 17: F gives 255 and 8 gives 136, so
        // F80 yields 255.136.0.
        for (uint32_t i = 0; i < 3; ++i) bytes[i] = static_cast<uint8_t>(digits[i] * 17);
    } else {
        for (uint32_t i = 0; i < n / 2; ++i) bytes[i] = static_cast<uint8_t>(digits[2 * i] * 16 + digits[2 * i + 1]);
    }
    return out = fresh(bytes, n == 8 ? 4 : 3);
}

bool all_zero_q(const Cell& c) {
    for (uint32_t i = 0; i < length(c); ++i)
        if (byte_at(c, i)) return false;
    return true;
}

void set_byte(Cell& c, int32_t index, const Cell& value, const Cell& index_cell) {
    uint32_t len = length(c);
    // Indexes count from 1 and must lie within the current length. The error reports the index
    // cell as the path wrote it.
    if (index < 1 || uint32_t(index) > len) error::fire(err::script_out_of_range, index_cell);
    uint8_t bytes[12];
    bytes_of(c, bytes);
    // None cuts the tuple at index: that byte and all after it become 0, and the length drops to
    // index - 1 but never below min_length. Example: 1.2.3.4.5 with none at 4 gives 1.2.3, and
    // with none at 2 it gives 1.0.0.
    if (cell::is(value, T_none)) {
        for (uint32_t i = uint32_t(index) - 1; i < max_length; ++i) bytes[i] = 0;
        len = std::max(uint32_t(index) - 1, min_length);
    } else {
        // Saturated, so 300 stores 255 and -1 stores 0. eval_path lets only an integer or none
        // reach here.
        bytes[index - 1] = clamp_byte(integer::get(value));
    }
    make_at(c, bytes, len);
}

Cell* math(Cell* a, Cell* b, int32_t op) {
    // After the swap, a always holds the tuple and receives the result in place. Add, multiply and
    // the bitwise operations give the same answer either way round.
    if (!cell::is(*a, T_tuple)) {
        // A number on the left: only the operations whose operands commute may swap.
        if (op == operation::subtract || op == operation::divide || op == operation::remainder) {
            Cell w = op == operation::subtract ? words::loaded::subtract
                   : op == operation::divide   ? words::loaded::divide
                                             : words::loaded::remainder;
            error::fire(err::script_not_related, w, datatype::make(cell::type(*a)));
        }
        std::swap(*a, *b);
    }
    uint8_t left[12], right[12] = {}, out[12] = {};
    bytes_of(*a, left);
    uint32_t len = length(*a);
    uint32_t result_len = len;
    int64_t v = 0;
    // The right operand picks the mode. A tuple goes byte by byte up to the longer length, an
    // integer applies to each byte, and a float or percent takes the float path.
    switch (cell::type(*b)) {
    case T_tuple:
        bytes_of(*b, right);
        result_len = std::max(len, length(*b));
        break;
    case T_integer:
        v = integer::get(*b);
        break;
    case T_float_:
    case T_percent: {
        // Float mode: each byte op the value, truncated and clamped (NaN gives 0).
        double f = cell::get_double(*b);
        for (uint32_t i = 0; i < len; ++i) {
            // Example: 10.20.30 times 1.5 gives 15.30.45.
            double r = float_::do_math(left[i], f, op);
            out[i] = r != r ? 0 : clamp_byte(numeric::clamp_to_int32(r));
        }
        make_at(*a, out, len);
        return a;
    }
    default:
        error::fire(err::script_invalid_type, datatype::make(cell::type(*b)));
    }
    bool tuple_right = cell::is(*b, T_tuple);
    for (uint32_t i = 0; i < result_len; ++i) {
        int64_t l = i < len ? left[i] : 0;
        int64_t r = tuple_right ? right[i] : v;  // bytes past the right length are 0
        int64_t res;
        // In 64 bits nothing overflows; the clamp below gives what 32-bit overflow would.
        switch (op) {
        case operation::add: res = l + r; break;
        case operation::subtract: res = l - r; break;
        case operation::multiply: res = l * r; break;
        case operation::divide:
            if (r == 0) error::fire(err::math_zero_divide);
            // Truncating division: 7 / 2 gives 3. A negative divisor gives a negative quotient,
            // which saturates to 0.
            res = l / r;
            break;
        case operation::remainder:
            if (r == 0) error::fire(err::math_zero_divide);
            // The left byte is never negative, so neither is the remainder.
            res = l % r;
            break;
        // A negative integer can make the result negative: 10.20.30 or -1 gives -1 per byte,
        // saturated to 0, while and with -1 keeps the bytes.
        case operation::or_: res = static_cast<int32_t>(l) | static_cast<int32_t>(r); break;
        case operation::and_: res = static_cast<int32_t>(l) & static_cast<int32_t>(r); break;
        case operation::xor_: res = static_cast<int32_t>(l) ^ static_cast<int32_t>(r); break;
        default: runtime::no_switch_matched();
        }
        out[i] = clamp_byte(res);
    }
    make_at(*a, out, result_len);
    return a;
}

// ---- actions ------------------------------------------------------------------------------------

namespace {

// make and to (one routine).
Cell* to(Cell*, Cell* spec, uint32_t) {
    Cell r;
    uint32_t t = cell::type(*spec);
    if (in(t, ANY_LIST)) {
        // Items run from the series position to the tail. A position past the tail counts as no
        // items, and an empty block gives 0.0.0 once fresh pads it.
        memory::Buffer* buf = memory::buffer(spec->w2);
        int64_t count = int64_t(buf->used() / sizeof(Cell)) - int64_t(spec->w1);
        if (count < 0) count = 0;
        if (count > int64_t(max_length)) bad_to(*spec);
        const Cell* items = cells::of(buf) + spec->w1;
        uint8_t bytes[12] = {};
        for (int64_t i = 0; i < count; ++i) {
            const Cell& c = items[i];
            int64_t v;
            // An item must be an integer, a char read from w2, or a finite float first clamped to
            // int32. Its value must land in 0..255, or it is a bad argument rather than being
            // clamped.
            if (cell::is(c, T_integer)) v = integer::get(c);
            else if (cell::is(c, T_char_)) v = c.w2;
            else if (cell::is(c, T_float_)) v = numeric::clamp_to_int32(cell::get_double(c));
            else bad_to(*spec);
            if (cell::is(c, T_float_) && !std::isfinite(cell::get_double(c))) bad_to(*spec);
            if (v < 0 || v > 255) bad_to(*spec);
            bytes[i] = static_cast<uint8_t>(v);
        }
        r = fresh(bytes, static_cast<uint32_t>(count));
    } else if (t == T_binary) {
        from_binary(*spec, r);
    } else if (t == T_issue) {
        from_hex(*spec, r);
    } else if (in(t, ANY_STRING)) {
        // The text must load as a tuple. Its bytes pass through fresh, as a tuple spec's do, so
        // the result never keeps header flags.
        Cell v = scalar::load_one(*spec);
        if (!cell::is(v, T_tuple)) bad_to(*spec);
        uint8_t bytes[12];
        bytes_of(v, bytes);
        r = fresh(bytes, length(v));
    } else if (t == T_tuple) {
        uint8_t bytes[12];
        bytes_of(*spec, bytes);
        r = fresh(bytes, length(*spec));
    } else {
        bad_to(*spec);
    }
    return stack::push(r);
}

// Each byte b becomes one of 0..b.
Cell* random(Cell* value, const RandomArgs& how) {
    bool seed = how.seed, secure = how.secure;
    // With /seed, the XOR of the three payload words seeds the generator and the value becomes
    // unset.
    if (seed) {
        random::seed(static_cast<int32_t>(value->w1 ^ value->w2 ^ value->w3));
        return &unset::make_at(*value);
    }
    uint8_t bytes[max_length];
    bytes_of(*value, bytes);
    for (uint32_t i = 0; i < length(*value); ++i)
        bytes[i] = static_cast<uint8_t>(random::integer(secure, bytes[i] + 1) - 1);
    return &make_at(*value, bytes, length(*value));
}

int32_t form(Cell* value, Cell* out, Cell*, int32_t part) {
    // Room for the longest text: twelve bytes of up to three digits, eleven dots and the NUL, 48
    // characters.
    char text[12 * 4 + 1];
    uint32_t n = 0;
    for (uint32_t i = 0; i < length(*value); ++i) {
        if (i) text[n++] = '.';
        n += integer::form_signed(byte_at(*value, i), text + n);
    }
    text[n] = '\0';
    return string::emit(*out, text, part);
}

int32_t mold(Cell* value, Cell* out, const MoldArgs& how, int32_t part) {
    return form(value, out, how.arg, part);
}

Cell* pick(Cell* value, int32_t index, Cell*) {
    // The third argument is ignored, so there are no word selectors. The error shows the index as
    // an integer.
    if (index < 1 || uint32_t(index) > length(*value)) error::fire(err::script_out_of_range, integer::make(index));
    *value = integer::make(byte_at(*value, uint32_t(index) - 1));
    return value;
}

Cell* eval_path(Cell* parent, const PathStep& step) {
    Cell element = *step.element;
    if (!cell::is(element, T_integer)) error::fire(err::script_invalid_type, datatype::make(cell::type(element)));
    int32_t index = integer::get(element);
    if (!step.value) {
        // The read works on a copy, since pick overwrites its cell with the byte.
        Cell copy = *parent;
        return stack::push(*pick(&copy, index, nullptr));
    }
    const Cell& v = *step.value;
    if (!cell::is(v, T_integer) && !cell::is(v, T_none)) error::fire(err::script_invalid_type, datatype::make(cell::type(v)));
    set_byte(*parent, index, v, element);
    if (step.field) *step.field = index;
    return step.value;
}

// Byte by byte up to the longer length, a missing byte counting as 0.
int32_t compare(Cell* a, Cell* b, int32_t) {
    if (!cell::is(*b, T_tuple)) return actions::not_comparable;
    uint32_t n = std::max(length(*a), length(*b));
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t x = i < length(*a) ? byte_at(*a, i) : 0;
        uint32_t y = i < length(*b) ? byte_at(*b, i) : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

Cell* complement(Cell* value) {
    uint8_t bytes[12];
    bytes_of(*value, bytes);
    // Example: 0.128.255 becomes 255.127.0. Bytes past the length stay 0.
    for (uint32_t i = 0; i < length(*value); ++i) bytes[i] = static_cast<uint8_t>(255 - bytes[i]);
    make_at(*value, bytes, length(*value));
    return value;
}

Cell* length_q(Cell* value) {
    *value = integer::make(static_cast<int32_t>(length(*value)));
    return value;
}

// /part limits the bytes reversed; /skip reverses records of that many bytes, which must
// divide the length and the bytes reversed.
Cell* reverse(Cell* value, Cell* part, Cell* skip) {
    uint32_t len = length(*value);
    uint32_t span = len;
    // A negative /part is refused, one over the length is cut to it, and /part 0 moves nothing.
    if (part) {
        if (!cell::is(*part, T_integer)) error::fire(err::script_invalid_refine_arg, words::refinements::part, *part);
        int32_t p = integer::get(*part);
        if (p < 0) error::fire(err::script_out_of_range, *part);
        span = std::min(span, uint32_t(p));
    }
    uint32_t k = 1;
    if (skip) {
        if (!cell::is(*skip, T_integer)) error::fire(err::script_invalid_refine_arg, words::refinements::skip, *skip);
        int32_t s = integer::get(*skip);
        // A record as long as the tuple moves nothing. This returns before the span check, so
        // 1.2.3 /part 2 /skip 3 comes back unchanged.
        if (s == int32_t(len)) return value;
        if (s <= 0) error::fire(err::script_out_of_range, *skip);
        if (uint32_t(s) > len || len % uint32_t(s) != 0)
            error::fire(err::script_invalid_refine_arg, words::refinements::skip, *skip);
        k = uint32_t(s);
    }
    // A /part span must hold whole records too, as every series asks of reverse/part/skip: a
    // span cut inside a record has no last record to swap with the first, and swapping short
    // spans record by record would swap overlapping bytes.
    if (span % k != 0) error::fire(err::script_invalid_refine_arg, words::refinements::skip, *skip);
    uint8_t bytes[12];
    bytes_of(*value, bytes);
    // Records from both ends towards the middle.
    if (span) {
        // Without /skip, k is 1, so the span check above never fires and never reads skip. The
        // span guard keeps span - k from wrapping. Example: 1.2.3.4.5.6 /skip 2 gives 5.6.3.4.1.2,
        // and with /part 4 it gives 3.4.1.2.5.6.
        for (uint32_t front = 0, back = span - k; front < back; front += k, back -= k)
            std::swap_ranges(bytes + front, bytes + front + k, bytes + back);
    }
    make_at(*value, bytes, len);
    return value;
}

Cell* add_a(Cell* a, Cell* b) { return tuple::math(a, b, operation::add); }
Cell* subtract_a(Cell* a, Cell* b) { return tuple::math(a, b, operation::subtract); }
Cell* multiply_a(Cell* a, Cell* b) { return tuple::math(a, b, operation::multiply); }
Cell* divide_a(Cell* a, Cell* b) { return tuple::math(a, b, operation::divide); }
Cell* remainder_a(Cell* a, Cell* b) { return tuple::math(a, b, operation::remainder); }
Cell* and_a(Cell* a, Cell* b) { return tuple::math(a, b, operation::and_); }
Cell* or_a(Cell* a, Cell* b) { return tuple::math(a, b, operation::or_); }
Cell* xor_a(Cell* a, Cell* b) { return tuple::math(a, b, operation::xor_); }

// Identity: the same length and the same bytes.
// Bytes past a tuple's length compare as 0 (1.2.3 equals 1.2.3.0): trailing zero bytes are left
// out, so that equal tuples hash alike.
uint32_t hash(const Cell& v, bool) {
    uint8_t bytes[12];
    bytes_of(v, bytes);
    uint32_t n = length(v);
    while (n && !bytes[n - 1]) --n;
    return hashtable::murmur3(bytes, n);
}

bool same_q(const Cell& a, const Cell& b) {
    uint32_t n = length(a);
    if (n != length(b)) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (byte_at(a, i) != byte_at(b, i)) return false;
    return true;
}

}  // namespace

void init() {
    // Unlike triple!, which hashes its payload, tuple! registers its own same and hash, so equal
    // tuples of different lengths hash alike.
    datatype::register_type({.id = T_tuple, .name = "tuple!", .rest = datatype::Rest::empty,
                             .mark = nullptr, .same = same_q, .hash = hash,
                             .actions = {.make = to, .random = random, .to = to, .form = form, .mold = mold,
                                         .eval_path = eval_path, .compare = compare, .add = add_a,
                                         .divide = divide_a, .multiply = multiply_a, .remainder = remainder_a,
                                         .subtract = subtract_a, .and_t = and_a, .complement = complement,
                                         .or_t = or_a, .xor_t = xor_a, .length_q = length_q, .pick = pick,
                                         .reverse = reverse}});
}

}  // namespace kov::tuple
