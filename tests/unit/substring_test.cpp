// The run search against a search that tries every start: Two-Way alone on every short text
// and pattern of a small alphabet, and the naive-then-Two-Way searches on long texts whose
// patterns repeat (where the switch happens), forwards and backwards, with steps and bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "runtime/substring.h"

using namespace kov;

namespace {

struct Keys {
    const std::string& s;
    int32_t operator()(int64_t i) const { return static_cast<unsigned char>(s[size_t(i)]); }
};

bool matches_at(const std::string& t, const std::string& p, int64_t j) {
    return t.compare(size_t(j), p.size(), p) == 0;
}

int64_t naive_first(const std::string& t, const std::string& p, int64_t from, int64_t limit, int64_t step) {
    int64_t m = int64_t(p.size());
    for (int64_t j = from; j + m <= limit; j += step)
        if (matches_at(t, p, j)) return j;
    return -1;
}

int64_t naive_last(const std::string& t, const std::string& p, int64_t low, int64_t from, int64_t limit,
                   int64_t step) {
    int64_t m = int64_t(p.size());
    for (int64_t j = from; j >= low; j -= step)
        if (j + m <= limit && matches_at(t, p, j)) return j;
    return -1;
}

// Every string of the alphabet of each length from 0 to max.
std::vector<std::string> all_strings(const std::string& alphabet, size_t min, size_t max) {
    std::vector<std::string> out, level{""};
    for (size_t n = 0; n <= max; ++n) {
        if (n >= min) out.insert(out.end(), level.begin(), level.end());
        std::vector<std::string> next;
        for (auto& s : level)
            for (char c : alphabet) next.push_back(s + c);
        level = std::move(next);
    }
    return out;
}

void two_way_everywhere(const std::string& alphabet, size_t text_max, size_t pattern_max) {
    auto texts = all_strings(alphabet, 0, text_max);
    auto patterns = all_strings(alphabet, 1, pattern_max);
    for (auto& p : patterns) {
        Keys pk{p};
        int64_t m = int64_t(p.size());
        for (auto& t : texts) {
            Keys tk{t};
            int64_t n = int64_t(t.size());
            for (int64_t step = 1; step <= 3; ++step) {
                for (int64_t from = 0; from <= n; ++from) {
                    auto aligned = [&](int64_t at) { return (at - from) % step == 0; };
                    ASSERT_EQ(substring::detail::two_way(tk, pk, m, from, n, aligned), naive_first(t, p, from, n, step))
                        << "text " << t << " pattern " << p << " from " << from << " step " << step;
                }
            }
        }
    }
}

TEST(Substring, TwoWayOnEveryShortTextOfTwoLetters) { two_way_everywhere("ab", 11, 6); }

TEST(Substring, TwoWayOnEveryShortTextOfThreeLetters) { two_way_everywhere("abc", 7, 4); }

// Long texts and patterns made of a few repeated pieces, so that the naive loop runs out of
// budget and Two-Way takes over mid-range, and random bounds, starts and steps.
TEST(Substring, FirstAndLastOnRepetitiveTexts) {
    std::mt19937 rng(12345);
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    const std::string pieces[] = {"a", "b", "ab", "aab", "aba", "abaab"};
    // Mostly one piece repeated, now and then another: long partial matches everywhere.
    auto build = [&](int64_t len, const std::string& base) {
        std::string s;
        while (int64_t(s.size()) < len) s += pick(0, 19) == 0 ? pieces[size_t(pick(0, 5))] : base;
        s.resize(size_t(len));
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string& base = pieces[size_t(pick(0, 5))];
        std::string t = build(pick(0, 1500), base);
        std::string p = build(pick(1, 120), base);
        if (pick(0, 2) == 0) {  // a different end: found rarely, after long partial matches
            p.pop_back();
            p += pieces[size_t(pick(0, 5))];
        }
        if (pick(0, 3) == 0 && int64_t(t.size()) > 10) {  // an occurrence somewhere
            size_t at = size_t(pick(0, int64_t(t.size()) - 1));
            t.replace(at, std::min(p.size(), t.size() - at), p.substr(0, t.size() - at));
        }
        Keys tk{t}, pk{p};
        int64_t n = int64_t(t.size()), m = int64_t(p.size());
        int64_t limit = pick(0, n), from = pick(0, n), low = pick(0, n), step = pick(1, 4);
        ASSERT_EQ(substring::first(tk, pk, m, from, limit, step), naive_first(t, p, from, limit, step))
            << "first: pattern " << p << " from " << from << " limit " << limit << " step " << step;
        ASSERT_EQ(substring::last(tk, pk, m, low, from, limit, step), naive_last(t, p, low, from, limit, step))
            << "last: pattern " << p << " low " << low << " from " << from << " limit " << limit << " step " << step;
    }
}

}  // namespace
