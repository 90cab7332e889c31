// The cycle stack: the series (or object contexts) that a recursive walk over values is
// currently inside. Molding, forming, comparing, deep copying and ownership all guard
// themselves with it, so that a block containing itself is not entered again. It holds at
// most 1000 entries: the 1000th nested level raises internal/too-deep after emptying the
// stack, so the next top-level operation starts clean. The collector marks its entries.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/families.h"
#include "runtime/memory.h"

namespace kov::cycles {

constexpr uint32_t capacity = 1000;

void push(memory::Node node);
void pop();
void drop(uint32_t n);
void reset();
bool find_q(memory::Node node);
uint32_t depth();
// Visits the entries (collector marking).
void for_each(void (*fn)(memory::Node));

// When the value's series (or object context) is being walked already, appends the text that
// stands for the repeat ("[...]", "(...)", "#[...]", "make object! [...]", "make error! [...]",
// "make port! [...]", "..." for paths, "..." for everything when forming), lowers the part
// budget and gives true.
bool detect_q(const Cell& value, Cell& out, int32_t& part, bool mold);

// Pops on scope exit: every push in C++ is paired with a guard, so that an error raised
// inside the walk leaves the stack as it was.
class Guard {
public:
    explicit Guard(memory::Node node) { push(node); }
    ~Guard() { pop(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

// ---- Comparing values that share what they hold ----
// Blocks, objects and maps built alike may share their nested values (a: reduce [a a], forty
// times over): compared pair by pair, a walk would visit each shared pair once per path to
// it, 2^40 times. Comparing runs no code and changes no value, so everything compared stays
// as it is while the outermost comparison lasts. Once that comparison has met more than a few
// nested pairs, a pair found equal by a whole walk is kept as equal. A whole walk met no
// repeat (find_q finding its node) and took no shortcut: no pair of one series or object
// with itself, no block from past its head (past_head), unless what lies behind it cannot
// lead back to the walks around it; every pair below it walked whole or kept. It went
// through everything reachable from both sides, so neither side reaches a cycle or the other
// side (the walk would have met a repeat, or the two would differ in depth); then no walk
// around the pair can have anything the pair reaches on the cycle stack, which alone could
// change its answer. A shortcut hides what lies behind it: [A] and [N2] with A: [N] N: [A]
// N2: [A] are equal, but not where N is on the stack already.
// Unequal answers end their walk early and are not kept; the walks down to them are short
// once every equal pair below is known. A pair known equal is so only where its walk would
// stay within the stack's bound, so that a comparison too deep still raises
// internal/too-deep where it did.
struct Pair {
    memory::Node a, b;  // series, or object contexts
    int64_t ia, ib;     // the blocks' positions; -1 for objects and maps
    int32_t op;         // the comparison code
    bool operator==(const Pair&) const = default;
};

namespace compared {
// Enters a comparison of a nested pair; true when pairs are kept. Each is paired with leave,
// whose outermost call forgets the kept pairs.
bool enter();
void leave();
// The same block, object or map (value) on both sides, found equal without walking what it
// holds: a shortcut, unless nothing it reaches leads back to a node on the cycle stack. Every
// node on the stack reaches the value (the walks went down to it from both sides), so one
// that the value reached would share its strongly connected component; a value whose
// component holds none of them hides nothing that a walk around it could meet, there or
// wherever that walk is asked for again. Values shared alike by both sides (a leaf, a subtree
// of a DAG, a leaf holding itself) then keep the walks around them whole.
void same_value(const Cell& value);
// A block compared from past its head (series), whose cells before its position go unwalked:
// a shortcut, unless nothing the block reaches leads back to the stack (as same_value).
void past_head(memory::Node series);
// Whether comparing never enters a value of the datatype: it holds no other values.
inline bool holds_no_values(uint32_t type) {
    return in(type, IMMEDIATE) || in(type, ANY_STRING) || type == T_none || type == T_logic || type == T_binary;
}
bool known_equal(const Pair& pair);
struct Walk {
    uint64_t repeats, shortcuts;
    uint32_t level, high_before;
};
// A pair's walk starts; one from past a block's head is a past_head.
Walk start(const Pair& pair);
void finish(const Pair& pair, const Walk& walk, int32_t result);
}  // namespace compared
// The comparison of a nested pair by walk(), which guards the pair on the stack itself.
template <class Compare>
int32_t compare_pair(const Pair& pair, Compare&& walk) {
    struct Leave {
        ~Leave() { compared::leave(); }
    };
    bool keeping = compared::enter();
    Leave leave;
    if (!keeping) return walk();
    if (compared::known_equal(pair)) return 0;
    compared::Walk w = compared::start(pair);
    int32_t r = walk();
    compared::finish(pair, w, r);
    return r;
}

}  // namespace kov::cycles

namespace kov::mold {
// Appends four spaces per level; gives the part budget lowered by 4 per level.
int32_t indent(Cell& out, int32_t level, int32_t part);
}  // namespace kov::mold

namespace kov::value {
// An integer! gives its value; a float! is truncated toward zero, and one outside the 32-bit
// range (or NaN) raises script/out-of-range with the value.
int32_t to_int_arg(const Cell& value);
}  // namespace kov::value

namespace kov::memory {
// The first unit bytes of the buffer hold one element; fills it with count copies by
// doubling copies. Gives the end address.
uint8_t* fill_pattern(uint8_t* buffer, uint32_t unit, uint32_t count);
}  // namespace kov::memory
