#include "runtime/cycles.h"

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
// What is known of the nodes a search from a value shared by both sides went through, for the
// outermost comparison (which changes no value): open while the search is inside it, then
// whether it reaches no cycle and nothing the search cannot follow.
enum Reach : uint8_t { open = 1, acyclic = 2, unknown = 3 };
std::unordered_map<memory::Node, Reach> reach;
memory::Node last_root = 0;
bool last_acyclic = false;
}  // namespace

bool enter() {
    ++depth;
    return ++pairs > pairs_before_keeping;
}

void leave() {
    if (--depth == 0) {
        pairs = 0;
        if (!equal.empty()) equal = {};
        if (!reach.empty()) reach = {};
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

// Whether nothing the node (a series, or an object's context: fields) reaches lies on a cycle:
// a depth-first search, without recursion (a deep value must not exhaust the native stack),
// through every cell of a series and every field of an object, which is all that a comparison
// can enter and more. A node met again while open closes a cycle; every node the search leaves
// is known for the rest of the comparison.
[[gnu::noinline]] bool search(memory::Node root, bool fields) {
    last_root = root;
    if (auto it = reach.find(root); it != reach.end()) return last_acyclic = it->second == acyclic;
    struct Visit {
        memory::Node node;
        bool fields;
        bool bad;
        uint32_t next;
    };
    std::vector<Visit> path{{root, fields, false, 0}};
    reach[root] = open;
    while (!path.empty()) {
        Visit& v = path.back();
        uint32_t n = v.fields ? context::word_count(v.node) : cells::count(v.node);
        if (v.bad || v.next >= n) {
            Reach r = v.bad ? unknown : acyclic;
            reach[v.node] = r;
            path.pop_back();
            if (r == unknown && !path.empty()) path.back().bad = true;
            continue;
        }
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
            v.bad = true;
            continue;
        }
        if (!child) continue;
        auto [it, added] = reach.try_emplace(child, open);
        if (!added) {
            if (it->second != acyclic) v.bad = true;  // open: a cycle; unknown
            continue;
        }
        path.push_back({child, child_fields, false, 0});  // v is not used past this
    }
    return last_acyclic = reach[root] == acyclic;
}

// Whether nothing the node (as search) reaches lies on a cycle. A short leaf of plain values,
// the commonest, and the node asked for last are answered before the search's table is looked
// in.
[[gnu::always_inline]] inline bool node_reaches_no_cycle(memory::Node root, bool fields) {
    if (!fields) {
        uint32_t n = cells::count(root);
        if (n <= 8) {
            const Cell* c = cells::of(root);
            uint32_t i = 0;
            while (i < n && holds_no_values(cell::type(c[i]))) ++i;
            if (i == n) return true;
        }
    }
    if (root == last_root) return last_acyclic;
    return search(root, fields);
}

// Whether nothing the value reaches lies on a cycle.
[[gnu::always_inline]] inline bool reaches_no_cycle(const Cell& value) {
    memory::Node root;
    bool fields;
    if (!follow(value, root, fields)) return false;
    return !root || node_reaches_no_cycle(root, fields);
}

inline bool watching() { return depth && pairs > pairs_before_keeping; }
}  // namespace

void same_value(const Cell& value) {
    if (watching() && !reaches_no_cycle(value)) ++shortcuts;
}

void past_head(memory::Node series) {
    if (watching() && !node_reaches_no_cycle(series, false)) ++shortcuts;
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
    // Any series or bitset; the node is only compared, never followed.
    memory::Node node = t == T_object ? object::context_of(value) : cell::word<2>(value);
    if (!find_q(node)) return false;
    const char* text = "...";
    if (mold) {
        switch (t) {
        case T_block: case T_hash: text = "[...]"; break;
        case T_paren: text = "(...)"; break;
        case T_map: text = "#[...]"; break;
        case T_object: text = "make object! [...]"; break;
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
