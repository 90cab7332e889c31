// Searching a run of units (the characters of a text, the bytes of a binary) for a shorter run,
// in time linear in both, without allocating.
//
// Text and pattern are read through callers' accessors that give each unit as a 32-bit key;
// two units match when their keys are equal, so a search that ignores case passes accessors
// that give both sides in one case. The keys must be a pure function of the position while a
// search runs: nothing here allocates or calls back into Kov, and the accessors must not either.
//
// Most searches look for a short pattern and find it early, and trying each start in turn is
// the fastest way to do that. The naive loop keeps count of the units it compares beyond the
// first of each attempt; once that count runs past a budget (a few units per position covered,
// plus the pattern's length twice), the rest of the range goes to the Two-Way algorithm of
// Crochemore and Perrin, which needs a few integers of state and compares each text unit a
// bounded number of times. A pattern of many repeated units in a text of the same units (the
// case that makes the naive loop quadratic) costs linear time either way.
//
// A long search looks at the interrupt flag every 65536 attempts (interrupt::step_at) and may
// end by its exception.
//
// Positions are int64_t unit indexes into the accessors' ranges; the searches read text(i)
// only for from <= i < limit (first) or low <= i < limit (last).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "runtime/interrupt.h"

namespace kov::substring {

namespace detail {

// The critical factorisation of the pattern: the start of its right half and that half's
// period, from the longer of the maximal suffixes under the key order and its reverse.
template <class Pattern>
int64_t critical_factorisation(const Pattern& pat, int64_t m, int64_t& period) {
    auto max_suffix = [&](bool reversed, int64_t& p) {
        int64_t ms = -1, j = 0, k = 1;
        p = 1;
        while (j + k < m) {
            int32_t a = pat(j + k), b = pat(ms + k);
            if (a == b) {
                if (k != p) {
                    ++k;
                } else {
                    j += p;
                    k = 1;
                }
            } else if ((a < b) != reversed) {
                j += k;
                k = 1;
                p = j - ms;
            } else {
                ms = j++;
                k = p = 1;
            }
        }
        return ms;
    };
    int64_t p1, p2;
    int64_t s1 = max_suffix(false, p1);
    int64_t s2 = max_suffix(true, p2);
    if (s1 > s2) {
        period = p1;
        return s1 + 1;
    }
    period = p2;
    return s2 + 1;
}

// Two-Way over the starts from..limit-m: every occurrence in turn, the first one that `accept`
// takes is the result.
template <class Text, class Pattern, class Accept>
int64_t two_way(const Text& text, const Pattern& pat, int64_t m, int64_t from, int64_t limit, const Accept& accept) {
    int64_t period;
    int64_t ell = critical_factorisation(pat, m, period);
    bool periodic = true;
    for (int64_t i = 0; i < ell; ++i) {
        if (pat(i) != pat(i + period)) {
            periodic = false;
            break;
        }
    }
    int64_t j = from;
    if (periodic) {
        // The pattern repeats with this period: after a shift by it, what matched before still
        // matches up to `memory` and is not compared again.
        int64_t memory = 0;
        for (uint64_t tries = 1; j <= limit - m; ++tries) {
            interrupt::step_at(tries);
            int64_t i = std::max(ell, memory);
            while (i < m && pat(i) == text(j + i)) ++i;
            if (i < m) {
                j += i - ell + 1;
                memory = 0;
                continue;
            }
            i = ell - 1;
            while (i >= memory && pat(i) == text(j + i)) --i;
            if (i < memory && accept(j)) return j;
            j += period;
            memory = m - period;
        }
        return -1;
    }
    // No shift shorter than the longer half can bring the right half into place again.
    int64_t shift = std::max(ell, m - ell) + 1;
    for (uint64_t tries = 1; j <= limit - m; ++tries) {
        interrupt::step_at(tries);
        int64_t i = ell;
        while (i < m && pat(i) == text(j + i)) ++i;
        if (i < m) {
            j += i - ell + 1;
            continue;
        }
        i = ell - 1;
        while (i >= 0 && pat(i) == text(j + i)) --i;
        if (i < 0 && accept(j)) return j;
        j += shift;
    }
    return -1;
}

// The text read backwards from limit - 1.
template <class Text>
struct Reversed {
    const Text& text;
    int64_t last;  // limit - 1
    int32_t operator()(int64_t i) const { return text(last - i); }
};

}  // namespace detail

// The first start j with from <= j, j + m <= limit and j - from a multiple of step where the m
// units of the text match the pattern, or -1. Needs m >= 1 and step >= 1.
template <class Text, class Pattern>
int64_t first(const Text& text, const Pattern& pat, int64_t m, int64_t from, int64_t limit, int64_t step = 1) {
    if (from < 0 || m < 1 || step < 1 || from > limit - m) return -1;
    const int64_t last_start = limit - m;
    const int32_t head = pat(0);
    int64_t work = 0;
    const int64_t allowance = 64 + 2 * m;
    uint64_t tries = 0;
    for (int64_t j = from; j <= last_start; j += step) {
        interrupt::step_at(++tries);
        if constexpr (requires { text.seek(head, j, last_start); }) {
            if (step == 1) {
                j = text.seek(head, j, last_start);
                if (j > last_start) break;
            }
        }
        if (text(j) != head) continue;
        int64_t k = 1;
        while (k < m && text(j + k) == pat(k)) ++k;
        if (k == m) return j;
        work += k;
        if (work > allowance + 4 * (j - from)) {
            if (j > last_start - step) return -1;
            j += step;
            return detail::two_way(text, pat, m, j, limit, [&](int64_t at) { return (at - from) % step == 0; });
        }
    }
    return -1;
}

// The last start j with low <= j <= from, j + m <= limit and from - j a multiple of step where
// the m units of the text match the pattern, or -1: `first` over the text and the pattern read
// backwards. Needs m >= 1 and step >= 1.
template <class Text, class Pattern>
int64_t last(const Text& text, const Pattern& pat, int64_t m, int64_t low, int64_t from, int64_t limit,
             int64_t step = 1) {
    if (low < 0 || m < 1 || step < 1 || from < low || low > limit - m) return -1;
    // A start j is the reversed start limit - j - m.
    int64_t rfrom = limit - from - m;
    if (rfrom < 0) rfrom += (-rfrom + step - 1) / step * step;
    detail::Reversed<Text> rtext{text, limit - 1};
    auto rpat = [&](int64_t k) { return pat(m - 1 - k); };
    int64_t r = first(rtext, rpat, m, rfrom, limit - low, step);
    return r < 0 ? -1 : limit - r - m;
}

// Units compared by their codes as they are (a search that heeds case, bytes).
struct SameKey {
    static constexpr bool same = true;
    int32_t operator()(uint32_t c) const { return static_cast<int32_t>(c); }
};

// The units of a buffer of width Unit (1, 2 or 4 bytes, little-endian) as keys: each unit's
// code through `key`. A Key whose `same` is true gives every code unchanged: bytes are then
// looked for with memchr.
template <uint32_t Unit, class Key>
struct Units {
    const uint8_t* base;
    Key key;
    // The first index from j up to last whose key is k, or last + 1.
    int64_t seek(int32_t k, int64_t j, int64_t last) const
        requires(Unit == 1 && Key::same)
    {
        if (k < 0 || k > 255) return last + 1;
        const void* hit = std::memchr(base + j, k, size_t(last - j + 1));
        return hit ? static_cast<const uint8_t*>(hit) - base : last + 1;
    }
    int32_t operator()(int64_t i) const {
        const uint8_t* u = base + uint64_t(i) * Unit;
        uint32_t c;
        if constexpr (Unit == 1) c = u[0];
        else if constexpr (Unit == 2) c = uint32_t(u[0]) | uint32_t(u[1]) << 8;
        else c = uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
        return key(c);
    }
};

// Calls search with the Units of a buffer whose width is `unit` (4 when it is neither 1 nor 2):
// one instance per width, so that the scanning loops read the units inline.
template <class Key, class Search>
int64_t with_units(const uint8_t* base, uint32_t unit, const Key& key, const Search& search) {
    switch (unit) {
    case 1: return search(Units<1, Key>{base, key});
    case 2: return search(Units<2, Key>{base, key});
    default: return search(Units<4, Key>{base, key});
    }
}

}  // namespace kov::substring
