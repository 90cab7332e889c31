#include "runtime/cycles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "runtime/cells.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/string.h"
#include "runtime/error.h"

namespace kov::cycles {

namespace {
memory::Node stack[capacity];
uint32_t top = 0;
uint64_t found_count = 0;
uint32_t high = 0;
}  // namespace

void push(memory::Node node) {
    stack[top++] = node;
    if (top > high) high = top;
    if (top >= capacity) {
        top = 0;
        error::fire(err::internal_too_deep);
    }
}

void pop() {
    if (top > 0) --top;
}

void drop(uint32_t n) { top = n < top ? top - n : 0; }
void reset() { top = 0; }
uint32_t depth() { return top; }

bool find_q(memory::Node node) {
    for (uint32_t i = 0; i < top; ++i) {
        if (stack[i] == node) {
            ++found_count;
            return true;
        }
    }
    return false;
}

namespace compared {
namespace {
struct PairHash {
    std::size_t operator()(const Pair& k) const {
        uint64_t h = (uint64_t(k.a) << 32 | k.b) * 0x9E3779B97F4A7C15ull;
        h ^= (uint64_t(k.ia) << 20 ^ uint64_t(k.ib) << 8 ^ uint64_t(uint32_t(k.op))) * 0xC2B2AE3D27D4EB4Full;
        return std::size_t(h ^ (h >> 29));
    }
};
uint32_t depth = 0;  // comparisons of nested pairs in progress
uint64_t shortcuts = 0;
uint64_t pairs = 0;  // nested pairs met by the outermost one
// The pairs found equal, each with the stack levels its walk went below its own.
std::unordered_map<Pair, uint32_t, PairHash> equal;
constexpr uint64_t pairs_before_keeping = 256;
// What the searches from values passed over went through (the strongly connected components
// of the nodes they reach, by Tarjan's method), for the outermost comparison, which changes no
// value. Per node: the order it was met in, the least such order it reaches back to while its
// component is open, its component once complete, whether it is still open, holds itself, or
// holds (or reaches a component that holds) a value the search does not follow.
constexpr uint32_t no_component = UINT32_MAX;
struct Seen {
    uint32_t index, low;
    uint32_t component = no_component;
    bool open = true;
    bool loop = false;
    bool unknown = false;
};
std::unordered_map<memory::Node, Seen> seen;
// Per component: whether it reaches a value the search does not follow; whether it lies on a
// cycle (more than one node, or one that holds itself).
constexpr uint8_t reaches_unknown = 1, on_cycle = 2;
std::vector<uint8_t> components;
uint32_t met = 0;
memory::Node last_root = 0;
uint32_t last_component = 0;
}  // namespace

bool enter() {
    ++depth;
    return ++pairs > pairs_before_keeping;
}

void leave() {
    if (--depth == 0) {
        pairs = 0;
        if (!equal.empty()) equal = {};
        if (!seen.empty()) {
            seen = {};
            components = {};
        }
        met = 0;
        last_root = 0;
    }
}

bool known_equal(const Pair& pair) {
    auto it = equal.find(pair);
    return it != equal.end() && top + it->second < capacity;
}


namespace {
// The node whose cells or fields a comparison of the value enters (series: its cells; object:
// its context's fields), or 0 for a value whose comparison enters nothing; false for one the
// search does not follow (a value of another kind could reach anything).
[[gnu::always_inline]] inline bool follow(const Cell& v, memory::Node& node, bool& fields) {
    uint32_t t = cell::type(v);
    node = 0;
    fields = false;
    if (holds_no_values(t)) return true;
    if (in(t, ANY_BLOCK)) {
        node = series::node_of(v);
        return true;
    }
    if (t == T_map) {
        node = map::pairs_of(v);
        return true;
    }
    if (in(t, ANY_OBJECT)) {
        node = object::context_of(v);
        fields = true;
        return true;
    }
    return false;
}

// The component of the node (a series, or an object's context: fields): a depth-first search,
// without recursion (a deep value must not exhaust the native stack), through every cell of a
// series and every field of an object, which is all that a comparison can enter and more.
// References into `seen` stay valid as it grows (only its iterators do not).
[[gnu::noinline]] uint32_t component_of(memory::Node root, bool fields) {
    if (auto it = seen.find(root); it != seen.end()) return it->second.component;
    struct Visit {
        memory::Node node;
        bool fields;
        uint32_t next;
        Seen* seen;
    };
    std::vector<Visit> path;
    std::vector<memory::Node> open;
    auto meet = [&](memory::Node node, bool f) {
        Seen& s = seen.emplace(node, Seen{met, met}).first->second;
        ++met;
        path.push_back({node, f, 0, &s});
        open.push_back(node);
    };
    meet(root, fields);
    while (!path.empty()) {
        Visit& v = path.back();
        Seen& me = *v.seen;
        uint32_t n = v.fields ? context::word_count(v.node) : cells::count(v.node);
        if (v.next < n) {
            uint32_t i = v.next++;
            Cell c;
            if (v.fields) {
                const Cell* f = context::value_cell(v.node, i);
                if (!f) continue;
                c = *f;
            } else {
                c = cells::of(v.node)[i];
            }
            memory::Node child;
            bool child_fields;
            if (!follow(c, child, child_fields)) {
                me.unknown = true;
                continue;
            }
            if (!child) continue;
            auto it = seen.find(child);
            if (it == seen.end()) {
                meet(child, child_fields);  // v and me are not used past this
                continue;
            }
            if (child == v.node) me.loop = true;
            if (it->second.open) me.low = std::min(me.low, it->second.index);
            else if (components[it->second.component] & reaches_unknown) me.unknown = true;
            continue;
        }
        memory::Node node = v.node;
        path.pop_back();
        if (me.low == me.index) {
            auto id = static_cast<uint32_t>(components.size());
            uint8_t flags = 0;
            for (bool first = true;; first = false) {
                memory::Node m = open.back();
                open.pop_back();
                Seen& s = seen.find(m)->second;
                s.open = false;
                s.component = id;
                if (s.unknown) flags |= reaches_unknown;
                if (s.loop || !first || m != node) flags |= on_cycle;
                if (m == node) break;
            }
            components.push_back(flags);
        }
        if (!path.empty()) {
            Seen& parent = *path.back().seen;
            parent.low = std::min(parent.low, me.low);
            if (!me.open && (components[me.component] & reaches_unknown)) parent.unknown = true;
        }
    }
    return seen.find(root)->second.component;
}

// Whether what the node (as component_of) reaches cannot lead back to a node on the cycle stack:
// its component reaches nothing the search does not follow, and holds no node of the stack
// (every one of them reaches the node, so one that the node reached would share its
// component). A short leaf of plain values, the commonest, and the node asked for last are
// answered before the search's table is looked in.
[[gnu::always_inline]] inline bool hides_nothing(memory::Node root, bool fields) {
    if (!fields) {
        uint32_t n = cells::count(root);
        if (n <= 8) {
            const Cell* c = cells::of(root);
            uint32_t i = 0;
            while (i < n && holds_no_values(cell::type(c[i]))) ++i;
            if (i == n) return true;
        }
    }
    if (root != last_root) {
        last_component = component_of(root, fields);
        last_root = root;
    }
    uint8_t flags = components[last_component];
    if (flags & reaches_unknown) return false;
    if (!(flags & on_cycle)) return true;
    for (uint32_t i = 0; i < top; ++i) {
        auto it = seen.find(stack[i]);
        if (it != seen.end() && it->second.component == last_component) return false;
    }
    return true;
}

// hides_nothing for a value shared by both sides.
[[gnu::always_inline]] inline bool value_hides_nothing(const Cell& value) {
    memory::Node root;
    bool fields;
    if (!follow(value, root, fields)) return false;
    return !root || hides_nothing(root, fields);
}

inline bool watching() { return depth && pairs > pairs_before_keeping; }
}  // namespace

void same_value(const Cell& value) {
    if (watching() && !value_hides_nothing(value)) ++shortcuts;
}

void past_head(memory::Node series) {
    if (watching() && !hides_nothing(series, false)) ++shortcuts;
}

Walk start(const Pair& pair) {
    Walk w{found_count, shortcuts, top, high};
    high = top;
    if (pair.ia > 0) past_head(pair.a);
    if (pair.ib > 0) past_head(pair.b);
    return w;
}

void finish(const Pair& pair, const Walk& walk, int32_t result) {
    uint32_t reached = high;
    if (walk.high_before > high) high = walk.high_before;
    if (result == 0 && found_count == walk.repeats && shortcuts == walk.shortcuts) equal[pair] = reached - walk.level;
}
}  // namespace compared

void for_each(void (*fn)(memory::Node)) {
    for (uint32_t i = 0; i < top; ++i) fn(stack[i]);
}

bool detect_q(const Cell& value, Cell& out, int32_t& part, bool mold) {
    uint32_t t = cell::type(value);
    // Any series or bitset; the node is only compared, never followed. An error or a port is
    // an object: it is found by its context, as its fields are walked under it (word 2 of its
    // cell is its class id).
    memory::Node node = object::object_q(t) ? object::context_of(value) : cell::word<2>(value);
    if (!find_q(node)) return false;
    const char* text = "...";
    if (mold) {
        switch (t) {
        case T_block: case T_hash: text = "[...]"; break;
        case T_paren: text = "(...)"; break;
        case T_map: text = "#[...]"; break;
        case T_object: text = "make object! [...]"; break;
        case T_error: text = "make error! [...]"; break;
        case T_port: text = "make port! [...]"; break;
        default: break;
        }
    }
    part = string::emit(out, text, part);
    return true;
}

}  // namespace kov::cycles

namespace kov::mold {

int32_t indent(Cell& out, int32_t level, int32_t part) {
    for (int32_t i = 0; i < level; ++i) part = string::emit(out, "    ", part);
    return part;
}

}  // namespace kov::mold

namespace kov::value {

int32_t to_int_arg(const Cell& v) {
    if (cell::is(v, T_integer)) return integer::get(v);
    double d = cell::get_double(v);
    if (!(d <= 2147483647.0 && d >= -2147483648.0)) error::fire(err::script_out_of_range, v);
    return static_cast<int32_t>(d);
}

}  // namespace kov::value

namespace kov::memory {

uint8_t* fill_pattern(uint8_t* buffer, uint32_t unit, uint32_t count) {
    uint64_t total = uint64_t(unit) * count;
    if (count == 0) return buffer;
    uint64_t filled = unit;
    while (filled * 2 <= total) {
        std::memcpy(buffer + filled, buffer, filled);
        filled *= 2;
    }
    std::memcpy(buffer + filled, buffer, total - filled);
    return buffer + total;
}

}  // namespace kov::memory
