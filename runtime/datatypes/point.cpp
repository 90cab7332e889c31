/*
 * The coordinates are 32-bit floats stored bit for bit in w1, w2 and w3. Each routine reads them
 * into a Coords, works on that copy, then writes it back with put. Arithmetic, rounding and random
 * drawing go coordinate by coordinate, and every result is narrowed back to float. register_point
 * installs one instantiation per type. point2d's math, compare, hash and get_float are exported so
 * that pair! can redo its operations as point2D!.
 */
#include "runtime/datatypes/point.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "runtime/actions.h"
#include "runtime/cells.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/operation.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/unit_types.h"
#include "runtime/datatypes/scalar.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/error.h"
#include "runtime/float_text.h"
#include "runtime/hashtable.h"
#include "runtime/random.h"
#include "runtime/series_buffer.h"
#include "runtime/stack.h"
#include "runtime/words.h"

// The two point types share every routine; the templates below take the number of
// coordinates N (2 or 3) and are instantiated once for each type.
namespace kov::points {

namespace {

using point2d::narrow;

// The type code for N: point2D! for 2, point3D! for 3.
template <int N>
constexpr uint32_t type_id = N == 2 ? T_point2d : T_point3d;

// Room for three coordinates, all zeroed. A point2D! read into it has z = 0, and a point3D! built
// from a point2D! gets that z.
struct Coords {
    float v[3] = {0, 0, 0};
};

// Coordinate i is the bit pattern of w1, w2 or w3 read as a float. Any i above 1 reads w3.
inline float coord(const Cell& c, int i) { return std::bit_cast<float>(i == 0 ? c.w1 : i == 1 ? c.w2 : c.w3); }

template <int N>
Coords coords_of(const Cell& c) {
    Coords r;
    for (int i = 0; i < N; ++i) r.v[i] = coord(c, i);
    return r;
}

// The cell becomes the point of the coordinates, its header flags kept.
template <int N>
Cell& put(Cell& c, const Coords& p) {
    if constexpr (N == 2) return point2d::make_at(c, p.v[0], p.v[1]);
    else return point3d::make_at(c, p.v[0], p.v[1], p.v[2]);
}

// A standalone cell of the type, with all words zero, which put then fills.
template <int N>
Cell fresh(const Coords& p) {
    Cell c{type_id<N>, 0, 0, 0};
    return put<N>(c, p);
}

// 1 for x, 2 for y, 3 for z (point3D! only), letter case ignored. Another word raises
// script/cannot-use against a point of the type (pick), or script/invalid-path in the path.
template <int N>
int32_t check_selector(const Cell& word, const Cell& point_or_path) {
    if (scalar::word_is(word, words::symbols::x)) return 1;
    if (scalar::word_is(word, words::symbols::y)) return 2;
    if (N == 3 && scalar::word_is(word, words::symbols::z)) return 3;
    if (cell::is(point_or_path, type_id<N>)) error::fire(err::script_cannot_use, word, point_or_path);
    error::fire(err::script_invalid_path, point_or_path, word);
}

// ---- arithmetic ---------------------------------------------------------------------------------

template <int N>
Cell* math(Cell* a, Cell* b, int32_t op) {
    // The right operand becomes one double per coordinate. A point of the same type gives its own
    // coordinates, and a pair! (point2D! only) gives its two integers. An integer!, float! or
    // percent! gives the same value for every coordinate. Anything else raises
    // script/invalid-type.
    double right[3] = {0, 0, 0};
    uint32_t t = cell::type(*b);
    if (t == type_id<N>) {
        for (int i = 0; i < N; ++i) right[i] = coord(*b, i);
    } else if (N == 2 && t == T_pair) {
        right[0] = pair::x(*b);
        right[1] = pair::y(*b);
    } else if (t == T_integer) {
        for (int i = 0; i < N; ++i) right[i] = integer::get(*b);
    } else if (t == T_float_ || t == T_percent) {
        // The operand is a 32-bit float like the coordinates; a zero divisor follows
        // floating-point division.
        float f = narrow(cell::get_double(*b));
        for (int i = 0; i < N; ++i) right[i] = f;
    } else {
        error::fire(err::script_invalid_type, datatype::make(t));
    }
    Coords left = coords_of<N>(*a);
    Coords r;
    // Each coordinate goes through float_::do_math and is narrowed back: (1, 2) + 0.5 gives (1.5,
    // 2.5). An integer operand arrives as an unnarrowed double, a float operand already narrowed.
    for (int i = 0; i < N; ++i) r.v[i] = narrow(float_::do_math(left.v[i], right[i], op));
    put<N>(*a, r);
    return a;
}

// ---- actions ------------------------------------------------------------------------------------

[[noreturn]] void bad_to(uint32_t type, const Cell& spec) {
    error::fire(err::script_bad_to_arg, datatype::make(type), spec);
}

// Serves both make and to. A number fills every coordinate. A block needs N integer! or float!
// values from its index on. A pair! or point2D! fills x and y, with z left at 0. A point3D! cannot
// become a point2D!, and a string must load as exactly this type.
template <int N>
Cell* to(Cell*, Cell* spec, uint32_t) {
    Coords p;
    switch (cell::type(*spec)) {
    case T_integer:
        for (int i = 0; i < N; ++i) p.v[i] = static_cast<float>(integer::get(*spec));
        break;
    case T_float_:
        for (int i = 0; i < N; ++i) p.v[i] = narrow(cell::get_double(*spec));
        break;
    case T_block: {
        memory::Buffer* buf = memory::buffer(spec->w2);
        // Counted from the block's offset: [1 2 3] at offset 1 has 2 values left, enough for a
        // point2D!.
        int64_t count = int64_t(buf->used() / sizeof(Cell)) - int64_t(spec->w1);
        if (count < N) error::fire(err::syntax_malconstruct, *spec);
        // Only the first N cells are copied out; any values after them are ignored.
        Cell items[N];
        std::memcpy(items, cells::of(buf) + spec->w1, sizeof items);
        for (int i = 0; i < N; ++i) {
            if (!cell::is(items[i], T_integer) && !cell::is(items[i], T_float_))
                error::fire(err::syntax_malconstruct, *spec);
            p.v[i] = point2d::get_float(items[i]);
        }
        break;
    }
    case T_pair:
        p.v[0] = static_cast<float>(pair::x(*spec));
        p.v[1] = static_cast<float>(pair::y(*spec));
        break;
    case T_point2d:
        // point2D! to point2D! pushes a copy of the same coordinates.
        if (N == 2) return stack::push(fresh<N>(coords_of<2>(*spec)));
        p = coords_of<2>(*spec);  // z stays 0
        break;
    case T_point3d:
        if (N == 2) bad_to(type_id<N>, *spec);
        p = coords_of<3>(*spec);
        break;
    case T_string: {
        Cell v = scalar::load_one(*spec);
        if (!cell::is(v, type_id<N>)) bad_to(type_id<N>, *spec);
        p = coords_of<N>(v);
        break;
    }
    default: bad_to(type_id<N>, *spec);
    }
    return stack::push(fresh<N>(p));
}

// Each coordinate c that is not 0 becomes a float from 0 to c, as float! draws it.
template <int N>
Cell* random(Cell* value, const RandomArgs& how) {
    bool seed = how.seed, secure = how.secure;
    if (seed) {
        // Seeding hashes the first N coordinate words (N*4 bytes) with murmur3 and leaves unset in
        // the cell.
        uint32_t words[3] = {value->w1, value->w2, value->w3};
        random::seed(static_cast<int32_t>(hashtable::murmur3(words, N * 4)));
        return &unset::make_at(*value);
    }
    Coords p = coords_of<N>(*value);
    for (int i = 0; i < N; ++i)
        if (p.v[i] != 0.0f) p.v[i] = point2d::narrow(random::scaled_float(secure, p.v[i]));
    return &put<N>(*value, p);
}

// Writes "(", the coordinates each formatted by float_::format and joined by ", ", then ")". mold
// writes the same text.
template <int N>
int32_t form(Cell* value, Cell* out, Cell*, int32_t part) {
    part = string::emit(*out, "(", part);
    for (int i = 0; i < N; ++i) {
        if (i) part = string::emit(*out, ", ", part);
        FloatText text;
        float_::format(coord(*value, i), float_::Kind::point, text);
        part = string::emit(*out, text.text, part);
    }
    return string::emit(*out, ")", part);
}

template <int N>
int32_t mold(Cell* value, Cell* out, const MoldArgs& how, int32_t part) {
    return form<N>(value, out, how.arg, part);
}

// A step is an integer 1..N or a selector word. Reading pushes the coordinate as a float!. Writing
// takes an integer! or float!, stores it through get_float into that coordinate, reports the index
// through step.field if one is given, and returns the value.
template <int N>
Cell* eval_path(Cell* parent, const PathStep& step) {
    Cell element = *step.element;
    Cell path = step.path ? *step.path : element;
    int32_t index;
    if (cell::is(element, T_integer)) {
        index = integer::get(element);
        if (index < 1 || index > N) error::fire(err::script_invalid_path, path, element);
    } else if (scalar::selector_word_q(element)) {
        index = check_selector<N>(element, path);
    } else {
        error::fire(err::script_invalid_path, path, element);
    }
    if (!step.value) return stack::push(float_::make(coord(*parent, index - 1)));
    Cell* v = step.value;
    if (!cell::is(*v, T_integer) && !cell::is(*v, T_float_))
        error::fire(err::script_invalid_type, datatype::make(cell::type(*v)));
    // The value cell's header is reduced to its bare type, which drops any other header bits.
    v->header = cell::type(*v);
    Coords p = coords_of<N>(*parent);
    p.v[index - 1] = point2d::get_float(*v);
    put<N>(*parent, p);
    if (step.field) *step.field = index;
    return step.value;
}

template <int N>
int32_t compare(Cell* a, Cell* b, int32_t op) {
    Coords l = coords_of<N>(*a);
    Coords r;
    if (cell::is(*b, type_id<N>)) {
        r = coords_of<N>(*b);
    } else if (N == 2 && cell::is(*b, T_pair)) {
        r.v[0] = static_cast<float>(pair::x(*b));
        r.v[1] = static_cast<float>(pair::y(*b));
    } else {
        return actions::not_comparable;
    }
    // same compares raw bits, so 0.0 and -0.0 differ here, while the equality cases below find
    // them equal.
    switch (op) {
    case actions::same:
        for (int i = 0; i < N; ++i)
            if (std::bit_cast<uint32_t>(l.v[i]) != std::bit_cast<uint32_t>(r.v[i])) return 1;
        return 0;
    case actions::equal:
    case actions::not_equal:
    case actions::strict_equal:
    case actions::parse_strict:
    case actions::parse_loose:
    case actions::find_equal:
        // Plain float equality: a NaN equals nothing.
        for (int i = 0; i < N; ++i)
            if (!(l.v[i] == r.v[i])) return 1;
        return 0;
    default: {
        // The orderings: by the first non-zero coordinate difference (a NaN difference
        // orders as equal).
        float d = 0;
        // (1, 5) against (1, 3): x gives 0 and y gives 2, so the result is 1. A NaN difference
        // ends the loop, since NaN == 0 is false, and then falls through to 0.
        for (int i = 0; i < N && d == 0; ++i) d = l.v[i] - r.v[i];
        return d < 0 ? -1 : (d > 0 ? 1 : 0);
    }
    }
}

template <int N>
Cell* absolute(Cell* value) {
    Coords p = coords_of<N>(*value);
    // fabs also clears the sign of -0.0.
    for (int i = 0; i < N; ++i) p.v[i] = std::fabs(p.v[i]);
    put<N>(*value, p);
    return value;
}

// 0 minus each coordinate, so that 0 stays +0.
template <int N>
Cell* negate(Cell* value) {
    Coords p = coords_of<N>(*value);
    for (int i = 0; i < N; ++i) p.v[i] = 0.0f - p.v[i];
    put<N>(*value, p);
    return value;
}

// Each coordinate rounded as a float! with the same refinements. A point scale rounds each
// coordinate to the scale's matching coordinate (a point2D! scale rounds z of a point3D! with
// 0.0, which leaves it as it is); a pair! scale does so for a point2D! only.
template <int N>
Cell* round(Cell* n, Cell* scale, const RoundArgs& how) {
    if (scale && cell::is(*scale, T_money))
        error::fire(err::script_not_related, scalar::calling_word(), datatype::make(T_money));
    Coords p = coords_of<N>(*n);
    // With no scale, st is 0, which matches neither a point nor a pair, so sp stays null or the
    // scale as given.
    uint32_t st = scale ? cell::type(*scale) : 0;
    for (int i = 0; i < N; ++i) {
        Cell c = float_::make(p.v[i]);
        Cell s;
        Cell* sp = scale;
        if (st == T_point2d || st == T_point3d) {
            s = float_::make(st == T_point2d && i == 2 ? 0.0f : coord(*scale, i));
            sp = &s;
        } else if (N == 2 && st == T_pair) {
            // A pair! scale is applied per coordinate as an integer! scale.
            s = integer::make(i == 0 ? pair::x(*scale) : pair::y(*scale));
            sp = &s;
        }
        float_::round(&c, sp, how);
        // float_::round may leave an integer! in c; its value is turned back into a float
        // coordinate.
        p.v[i] = cell::is(c, T_integer) ? static_cast<float>(integer::get(c)) : narrow(cell::get_double(c));
    }
    put<N>(*n, p);
    return n;
}

template <int N>
Cell* pick(Cell* value, int32_t index, Cell* boxed) {
    // A selector word (x, y, or z for point3D!) picks by name. Otherwise the index must be 1..N;
    // one out of range is reported as the boxed value when there is one, else as an integer!.
    if (boxed && scalar::selector_word_q(*boxed)) index = check_selector<N>(*boxed, *value);
    else if (index < 1 || index > N) error::fire(err::script_out_of_range, boxed ? *boxed : integer::make(index));
    *value = float_::make(coord(*value, index - 1));
    return value;
}

// The first and the last coordinate swapped.
template <int N>
Cell* reverse(Cell* value, Cell*, Cell*) {
    Coords p = coords_of<N>(*value);
    // For point3D!, y stays put: (1, 2, 3) becomes (3, 2, 1).
    std::swap(p.v[0], p.v[N - 1]);
    put<N>(*value, p);
    return value;
}

template <int N> Cell* add_a(Cell* a, Cell* b) { return math<N>(a, b, operation::add); }
template <int N> Cell* subtract_a(Cell* a, Cell* b) { return math<N>(a, b, operation::subtract); }
template <int N> Cell* multiply_a(Cell* a, Cell* b) { return math<N>(a, b, operation::multiply); }
template <int N> Cell* divide_a(Cell* a, Cell* b) { return math<N>(a, b, operation::divide); }
template <int N> Cell* remainder_a(Cell* a, Cell* b) { return math<N>(a, b, operation::remainder); }

// Coordinates compare as floats: -0.0 hashes as +0.0, which it equals.
template <int N>
uint32_t hash(const Cell& v, bool) {
    uint32_t w[N];
    for (int i = 0; i < N; ++i) {
        float c = coord(v, i);
        // Only zeros are normalized. Every other value, NaN included, hashes by its bit pattern.
        w[i] = c == 0 ? 0 : std::bit_cast<uint32_t>(c);
    }
    return hashtable::murmur3(w, sizeof w);
}

template <int N>
void register_point(const char* name) {
    datatype::register_type({.id = type_id<N>, .name = name, .rest = datatype::Rest::empty,
                             .mark = nullptr,
                             // The same coordinates: words 1-2, or 1-3.
                             .same = N == 2 ? datatype::same::first_two : datatype::same::payload,
                             .hash = hash<N>,
                             .actions = {.make = to<N>, .random = random<N>, .to = to<N>, .form = form<N>,
                                         .mold = mold<N>, .eval_path = eval_path<N>, .compare = compare<N>,
                                         .absolute = absolute<N>, .add = add_a<N>, .divide = divide_a<N>,
                                         .multiply = multiply_a<N>, .negate = negate<N>,
                                         .remainder = remainder_a<N>, .round = round<N>,
                                         .subtract = subtract_a<N>, .pick = pick<N>, .reverse = reverse<N>}});
}

}  // namespace

}  // namespace kov::points

namespace kov::point2d {

// ---- constructors -------------------------------------------------------------------------------

Cell* make_in(memory::Node block, float x, float y) { return &make_at(*series::append_cell(block), x, y); }
Cell* push(float x, float y) { return &make_at(*stack::reserve(), x, y); }

// ---- internal routines --------------------------------------------------------------------------

float get_float(const Cell& c) {
    if (cell::is(c, T_integer)) return static_cast<float>(integer::get(c));
    return narrow(cell::get_double(c));
}

// Entry points reached from outside the templates, for example by pair! when it redoes an
// operation as point2D!.
Cell* math(Cell* a, Cell* b, int32_t op) { return points::math<2>(a, b, op); }
int32_t compare(Cell* a, Cell* b, int32_t op) { return points::compare<2>(a, b, op); }
uint32_t hash(const Cell& v, bool case_sensitive) { return points::hash<2>(v, case_sensitive); }

void init() { points::register_point<2>("point2D!"); }

}  // namespace kov::point2d

namespace kov::point3d {

// ---- constructors -------------------------------------------------------------------------------

Cell* make_in(memory::Node block, float x, float y, float z) { return &make_at(*series::append_cell(block), x, y, z); }
Cell* push(float x, float y, float z) { return &make_at(*stack::reserve(), x, y, z); }

// ---- internal routines --------------------------------------------------------------------------

Cell* math(Cell* a, Cell* b, int32_t op) { return points::math<3>(a, b, op); }

// point3D! gets the same actions with N = 3; of its routines, only math is exported.
void init() { points::register_point<3>("point3D!"); }

}  // namespace kov::point3d
