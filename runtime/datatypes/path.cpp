/*
 * path! and its lit-, set- and get- forms keep their elements in block storage and leave most
 * actions to inherited block code. Each push retypes a cell and pushes it. make and to build the
 * result through block routines, then give it the requested type. walk writes the text, element by
 * element from the path's index with "/" between them. The three forms only add a leading "'" or
 * ":", or a trailing ":", around path's mold.
 */
#include "runtime/datatypes/path.h"

#include "runtime/actions.h"
#include "runtime/cells.h"
#include "runtime/cycles.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/unit_types.h"
#include "runtime/error.h"
#include "runtime/families.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "runtime/stack.h"

namespace kov::path {

namespace {

// The cell count of the node: the bytes used, shifted right by 4, so 16 bytes per cell.
inline int64_t count_of(memory::Node n) { return memory::buffer(n)->used() >> 4; }
// The index in w1 is read as signed, and a negative one starts at the head, so 0xFFFFFFFF (-1)
// gives 0.
inline int64_t first_of(const Cell& p) {
    int64_t i = static_cast<int32_t>(p.w1);
    return i < 0 ? 0 : i;
}

Cell* retype_push(Cell& c, uint32_t type) {
    cell::set_type(c, type);
    return stack::push(c);
}

// The elements from the index, "/" between them; `molding` picks each element's mold or form.
int32_t walk(Cell* p, Cell* out, bool molding, const MoldArgs& how, int32_t part) {
    // A path already being written is cut short here with part unchanged. The Guard then covers
    // this node for the rest of the walk.
    if (cycles::detect_q(*p, *out, part, molding)) return part;
    memory::Node node = p->w2;
    cycles::Guard guard(node);
    for (int64_t i = first_of(*p); i < count_of(node); ++i) {
        // When how.arg holds a limit, the walk stops before the next element once part is below 1.
        if (how.arg && part < 1) break;
        Cell element = cells::at(node, static_cast<uint32_t>(i));
        if (molding) {
            auto fn = actions::lookup<actions::slot::mold>(cell::type(element));
            // An element type with no mold (or form) action raises an error instead of being
            // skipped.
            if (!fn) actions::fire_expect_arg(element, 0);
            part = fn(&element, out, how.at_depth(0), part);
        } else {
            auto fn = actions::lookup<actions::slot::form>(cell::type(element));
            if (!fn) actions::fire_expect_arg(element, 0);
            part = fn(&element, out, how.arg, part);
        }
        // Separators go only between elements: three elements from the head give a/b/c, with two
        // slashes and none at the end.
        if (i + 1 < count_of(node)) part = string::emit(*out, "/", part);
    }
    return part;
}

}  // namespace

Cell& make_at(Cell& c, int32_t n) {
    block::make_at(c, n);
    cell::set_type(c, T_path);
    return c;
}

Cell* push(Cell& c) { return retype_push(c, T_path); }

// A number gives a path from block::make_at with that count, raised to 1 when below it (0 or -5
// become 1); a float is first clamped to 32 bits. Any block type goes through block::to. Either
// way, the final set_type gives the requested type.
Cell* make(Cell* proto, Cell* spec, uint32_t type) {
    uint32_t st = cell::type(*spec);
    Cell* r;
    if (in(st, NUMBER)) {
        int32_t n = st == T_integer ? static_cast<int32_t>(spec->w2) : numeric::clamp_to_int32(cell::get_double(*spec));
        r = &make_at(*stack::reserve(), n < 1 ? 1 : n);
    } else if (in(st, ANY_BLOCK)) {
        r = block::to(proto, spec, type);
    } else {
        error::fire(err::script_bad_make_arg, datatype::make(type), *spec);
    }
    cell::set_type(*r, type);
    return r;
}

// A map, object or typeset becomes a one-element path that holds that value. Everything else
// converts as a block does.
Cell* to(Cell* proto, Cell* spec, uint32_t type) {
    uint32_t st = cell::type(*spec);
    Cell* r;
    if (st == T_map || st == T_object || st == T_typeset) {
        r = block::push_new(1);
        block::rs_append(*r, *spec);
    } else {
        r = block::to(proto, spec, type);
    }
    cell::set_type(*r, type);
    return r;
}

int32_t form(Cell* p, Cell* out, Cell* arg, int32_t part) { return walk(p, out, false, MoldArgs{.arg = arg}, part); }

int32_t mold(Cell* p, Cell* out, const MoldArgs& how, int32_t part) {
    return walk(p, out, true, how, part);
}

Cell* copy(Cell* p, Cell* result, Cell* part, bool deep, Cell* types) { return block::copy(p, result, part, deep, types); }

// Only make, to, form, mold and copy are path's own actions; the other listed actions are
// inherited.
void init() {
    using datatype::inherit;
    datatype::register_type(
        {.id = T_path, .name = "path!", .rest = datatype::Rest::empty, .mark = nullptr,
         .actions = {.make = make, .reflect = inherit, .to = to, .form = form, .mold = mold, .eval_path = inherit,
                     .compare = inherit, .append = inherit, .at = inherit, .back = inherit, .change = inherit,
                     .clear = inherit, .copy = copy, .find = inherit, .head = inherit, .head_q = inherit,
                     .index_q = inherit, .insert = inherit, .length_q = inherit, .move = inherit, .next = inherit,
                     .pick = inherit, .poke = inherit, .put = inherit, .remove = inherit, .reverse = inherit,
                     .select = inherit, .skip = inherit, .swap = inherit, .tail = inherit, .tail_q = inherit,
                     .take = inherit, .modify = inherit}});
}

}  // namespace kov::path

namespace kov {

namespace {
// Each form gets Rest::inherit and a mold of its own, and nothing else.
void register_path_child(uint32_t id, const char* name,
                         int32_t (*mold)(Cell*, Cell*, const MoldArgs&, int32_t)) {
    datatype::register_type({.id = id, .name = name, .rest = datatype::Rest::inherit,
                             .mark = nullptr, .actions = {.mold = mold}});
}
}  // namespace

namespace lit_path {
Cell* push(Cell& c) {
    cell::set_type(c, T_lit_path);
    return stack::push(c);
}
// The path a/b is written as 'a/b.
int32_t mold(Cell* p, Cell* out, const MoldArgs& how, int32_t part) {
    part = string::emit(*out, "'", part);
    return path::mold(p, out, how, part);
}
void init() { register_path_child(T_lit_path, "lit-path!", mold); }
}  // namespace lit_path

namespace set_path {
Cell* push(Cell& c) {
    cell::set_type(c, T_set_path);
    return stack::push(c);
}
// The colon goes after the path: a/b:.
int32_t mold(Cell* p, Cell* out, const MoldArgs& how, int32_t part) {
    part = path::mold(p, out, how, part);
    return string::emit(*out, ":", part);
}
void init() { register_path_child(T_set_path, "set-path!", mold); }
}  // namespace set_path

namespace get_path {
Cell* push(Cell& c) {
    cell::set_type(c, T_get_path);
    return stack::push(c);
}
// The colon goes before the path: :a/b.
int32_t mold(Cell* p, Cell* out, const MoldArgs& how, int32_t part) {
    part = string::emit(*out, ":", part);
    return path::mold(p, out, how, part);
}
void init() { register_path_child(T_get_path, "get-path!", mold); }
}  // namespace get_path

}  // namespace kov
