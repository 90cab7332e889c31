// The operation codes that the datatypes' arithmetic, bitwise and set workers take, and the
// passes a set operation makes over its sets. One numbering serves every worker, so that a
// datatype whose bitwise and set operations are one computation (typesets, bitsets: `or` and
// `union` alike) handles both in one switch.
#pragma once
#include <cstdint>

namespace kov::operation {

enum Code : int32_t {
    // arithmetic
    add = 0,
    subtract = 1,
    multiply = 2,
    divide = 3,
    remainder = 4,
    // bitwise
    or_ = 5,
    and_ = 6,
    xor_ = 7,
    // sets
    unique = 8,
    union_ = 9,
    intersect = 10,
    exclude = 11,
    difference = 12,
};

// Which of a set operation's sets have their records looked up (the lookups set_passes asks).
constexpr bool looks_in_first(int32_t op) { return op == difference; }
constexpr bool looks_in_second(int32_t op) { return op == intersect || op == exclude || op == difference; }

// The passes of a set operation over its sets, the same for every datatype that keeps records:
// pass(set, other, keep_found) appends the records of set that the result still lacks, and,
// given the lookup other, only those found in it (keep_found) or not found in it. in1 and in2
// look up the records of set1 and set2 (set2 is not read by unique).
template <class Set, class Lookup, class Pass>
void set_passes(int32_t op, const Set* set1, const Set* set2, const Lookup* in1, const Lookup* in2, Pass pass) {
    switch (op) {
    case unique: pass(*set1, nullptr, false); break;
    case union_:
        pass(*set1, nullptr, false);
        pass(*set2, nullptr, false);
        break;
    case intersect: pass(*set1, in2, true); break;
    case exclude: pass(*set1, in2, false); break;
    default:
        pass(*set1, in2, false);
        pass(*set2, in1, false);
        break;
    }
}

}  // namespace kov::operation
