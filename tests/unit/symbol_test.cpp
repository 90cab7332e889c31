// Symbols: interning and aliases of case variants, any-case interning, the text cache, a
// large table, the text of symbols in string routines, and the runtime's own words.
#include <algorithm>
#include <string>
#include <vector>

#include "runtime/actions.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/hashtable.h"
#include "runtime/words.h"
#include "tests/unit/harness.h"

using namespace kov;
using namespace kov::test;

namespace {

// Copies a symbol's spelling into a std::string by the length the spelling reports, so no
// terminator is needed and the whole spelling is compared.
std::string spelled(uint32_t id) {
    symbol::Spelling s = symbol::spelling(id);
    return std::string(reinterpret_cast<const char*>(s.bytes), s.length);
}

// Turns the collector on with the given stress interval for one test's scope, and on leaving turns
// it off and sets the interval back to 1.
struct Collecting {
    explicit Collecting(uint32_t interval) {
        collector::set_stress_interval(interval);
        collector::enable(true);
    }
    ~Collecting() {
        collector::enable(false);
        collector::set_stress_interval(1);
    }
};

}  // namespace

using SymbolTest = Runtime;

// The first spelling interned is the canonical id. Later spellings differing only in ASCII case
// get ids of their own whose alias is that first id, while the first one's alias is -1.
TEST_F(SymbolTest, CaseVariantsShareTheFirstOne) {
    uint32_t foo = symbol::make("symfoo");
    EXPECT_EQ(symbol::make("symfoo"), foo);
    uint32_t Foo = symbol::make("Symfoo");
    uint32_t FOO = symbol::make("SYMFOO");
    EXPECT_NE(Foo, foo);
    EXPECT_NE(FOO, foo);
    EXPECT_NE(FOO, Foo);
    EXPECT_EQ(symbol::get_alias_id(foo), -1);
    EXPECT_EQ(symbol::get_alias_id(Foo), static_cast<int32_t>(foo));
    EXPECT_EQ(symbol::get_alias_id(FOO), static_cast<int32_t>(foo));
    for (uint32_t id : {foo, Foo, FOO}) EXPECT_EQ(symbol::resolve(id), foo);
    EXPECT_EQ(spelled(Foo), "Symfoo");
    // Unknown ids resolve to themselves and have no alias.
    EXPECT_EQ(symbol::resolve(0), 0u);
    // An id past count() comes back unchanged from resolve rather than being refused, whereas
    // get(0) raises script/invalid-arg.
    EXPECT_EQ(symbol::resolve(symbol::count() + 5), symbol::count() + 5);
    EXPECT_EQ(error_of([] { symbol::get(0); }), "script/invalid-arg");
}

// make_alt returns an existing symbol matched ignoring case without growing the table. Only a
// spelling with no case match adds a symbol, and that symbol is its own canonical id (alias -1).
TEST_F(SymbolTest, AnyCaseInterning) {
    uint32_t top = symbol::make("symtop");
    uint32_t n = symbol::count();
    EXPECT_EQ(symbol::make_alt("SYMTOP"), top);
    EXPECT_EQ(symbol::count(), n);
    uint32_t fresh = symbol::make_alt("Fresh-Alt-Sym");
    EXPECT_EQ(symbol::count(), n + 1);
    EXPECT_EQ(symbol::get_alias_id(fresh), -1);
    // find matches exact case, and the lowercase spelling was never interned, so it gives 0.
    EXPECT_EQ(symbol::find(reinterpret_cast<const uint8_t*>("fresh-alt-sym"), 13), 0u);  // exact: absent
}

// Only ASCII letters fold, so É and é stay unrelated. ÉsymX and Ésymx differ only in an ASCII
// letter, so the later one resolves to the first.
TEST_F(SymbolTest, OnlyAsciiLettersFold) {
    uint32_t upper = symbol::make("\u00c9sym");  // É
    uint32_t lower = symbol::make("\u00e9sym");  // é
    EXPECT_NE(upper, lower);
    EXPECT_EQ(symbol::get_alias_id(lower), -1);
    EXPECT_EQ(symbol::resolve(lower), lower);
    // The ASCII letters around them still fold.
    uint32_t a = symbol::make("\u00c9symX");
    uint32_t b = symbol::make("\u00c9symx");
    EXPECT_EQ(symbol::resolve(b), a);
}

// The record's w2 stays 0 until get builds the text cache. Later gets return the same w2, so the
// cache is built once.
TEST_F(SymbolTest, TextCacheIsMadeOnce) {
    uint32_t id = symbol::make("h\u00e9llo-cache");
    EXPECT_EQ(symbol::record(id)->w2, 0u);
    Cell first = symbol::get(id);
    ASSERT_NE(first.w2, 0u);
    EXPECT_EQ(symbol::get(id).w2, first.w2);
    EXPECT_EQ(text(symbol::c_string(first)), "h\u00e9llo-cache");
    // A record copy made before the cache existed finds the same cache.
    Cell stale = first;
    // The copy has w2 cleared, yet c_string still yields the cache get already made, not a second
    // one.
    stale.w2 = 0;
    EXPECT_EQ(symbol::c_string(stale).w2, first.w2);
}

// 100000 symbols are made with the collector running every 997 allocations. Each upper-case
// variant must get a new id yet resolve to its lower-case original, and make_alt of a mixed-case
// spelling must return the original. Sampled spellings must survive, remaking must give the same
// ids, and the heap must verify.
TEST_F(SymbolTest, HundredThousandSymbolsResolveIgnoringCase) {
    Collecting on(997);
    const uint32_t n = 100000;
    std::vector<uint32_t> ids(n);
    for (uint32_t i = 0; i < n; ++i) ids[i] = symbol::make(("big-" + std::to_string(i)).c_str());
    for (uint32_t i = 0; i < n; ++i) {
        std::string upper = "BIG-" + std::to_string(i);
        uint32_t variant = symbol::make(upper.c_str());
        ASSERT_NE(variant, ids[i]);
        ASSERT_EQ(symbol::resolve(variant), ids[i]) << upper;
        ASSERT_EQ(symbol::make_alt(("Big-" + std::to_string(i)).c_str()), ids[i]);
    }
    for (uint32_t i = 0; i < n; i += 997) ASSERT_EQ(spelled(ids[i]), "big-" + std::to_string(i));
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(symbol::make(("big-" + std::to_string(i)).c_str()), ids[i]);
    EXPECT_EQ(memory::verify(), nullptr);
}

TEST_F(SymbolTest, FindStringReadsFromTheIndex) {
    Cell s = *str("abc def");
    // find_string starts at the string's index w1, here 4, which is the d. A length of -1 takes
    // the rest ("def"), 2 takes "de", and 0 takes the empty spelling.
    s.w1 = 4;
    EXPECT_EQ(symbol::find_string(s, -1), symbol::make("def"));
    EXPECT_EQ(symbol::find_string(s, 2), symbol::make("de"));
    EXPECT_EQ(symbol::find_string(s, 0), symbol::make(""));
    Cell* wide = str("\u00e9t\u00e9");
    string::append_char(wide->w2, 0x263A);
    // The symbol found from the string's characters must be the one made from their UTF-8
    // spelling.
    EXPECT_EQ(symbol::find_string(*wide, -1), symbol::make("\u00e9t\u00e9\u263a"));
}

// Symbols compare by their spelling. equal ignores case, strict_equal does not, and ordering
// follows the text (abc before abd). Against an integer, compare_direct answers not_comparable.
TEST_F(SymbolTest, ComparedAndConcatenatedAsText) {
    Cell abc = symbol::get(symbol::make("abc"));
    Cell ABC = symbol::get(symbol::make("ABC"));
    Cell abd = symbol::get(symbol::make("abd"));
    EXPECT_TRUE(actions::compare(abc, ABC, actions::equal));
    EXPECT_FALSE(actions::compare(abc, ABC, actions::strict_equal));
    EXPECT_TRUE(actions::compare(abc, abd, actions::lesser));
    EXPECT_EQ(actions::compare_direct(abc, Cell{T_integer, 0, 1, 0}, actions::equal), actions::not_comparable);

    // String routines take a symbol as the text of its spelling.
    Cell* out = str("x-");
    Cell sym = *symbol::record(symbol::make("s\u00fcm"));  // text cache not made yet
    // With w2 cleared, concatenate and compare_values must get the spelling without the cache. The
    // string comparison under equal treats Ü and ü as the same.
    sym.w2 = 0;
    string::concatenate(*out, sym, -1, 0, false, string::append_mode);
    EXPECT_EQ(text(*out), "x-s\u00fcm");
    EXPECT_EQ(string::compare_values(*str("S\u00dcM"), sym, actions::equal, false), 0);
}

TEST_F(SymbolTest, RuntimeWordsKeepTheirOrderAndSpelling) {
    // The new spellings of the symbol list got consecutive ids in list order; spellings seen
    // before (datatype names, repeated entries) kept theirs.
    std::vector<uint32_t> ids = {
#define WORD_SYMBOL(ident, text) words::symbols::ident,
#define WORD_GLOBAL(ident, text)
#define WORD_LOAD(ident, text)
#define WORD_REFINEMENT(ident, text)
#include "runtime/defs/words.def"
#undef WORD_SYMBOL
#undef WORD_GLOBAL
#undef WORD_LOAD
#undef WORD_REFINEMENT
    };
    // Only WORD_SYMBOL entries of words.def add elements, so the count is of those entries alone.
    ASSERT_EQ(ids.size(), 143u);
    // spec is taken as the first freshly made id. Ids below it, which were made earlier, and
    // repeated entries are skipped. Every other id must be exactly one past the previous fresh
    // one.
    uint32_t next = words::symbols::spec;
    uint32_t fresh = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        bool repeated = std::find(ids.begin(), ids.begin() + i, ids[i]) != ids.begin() + i;
        if (repeated || ids[i] < words::symbols::spec) continue;
        ASSERT_EQ(ids[i], next) << i;
        ++next;
        ++fresh;
    }
    EXPECT_GT(fresh, 100u);
    EXPECT_LT(words::symbols::logic, words::symbols::spec);  // the datatype name came first
    EXPECT_EQ(spelled(words::symbols::logic), "logic!");

    // Repeated names: the same symbol, each global holding it.
    EXPECT_EQ(words::symbols::code, words::symbols::code_2);
    // The repeated entries share both the symbol (w2) and the slot (w3).
    EXPECT_EQ(words::globals::collect.w2, words::globals::collect_2.w2);
    EXPECT_EQ(words::globals::collect.w3, words::globals::collect_2.w3);
    EXPECT_EQ(words::loaded::throw_.w2, words::loaded::throw_2.w2);
    struct Twice {
        uint32_t symbol;
        const Cell& word;
    } twice[] = {{words::symbols::head, words::loaded::head},     {words::symbols::put, words::loaded::put},
                 {words::symbols::skip, words::loaded::skip},     {words::symbols::exit, words::loaded::exit},
                 {words::symbols::return_, words::loaded::return_}, {words::symbols::type, words::loaded::type},
                 {words::symbols::user, words::loaded::user}};
    // Each symbol entry and the loaded word of the same name carry the same symbol in w2.
    for (const Twice& t : twice) EXPECT_EQ(t.symbol, t.word.w2) << spelled(t.symbol);
    EXPECT_EQ(words::refinements::local.w2, words::loaded::local.w2);

    // Identifiers differ from spellings: put_ed is spelled put-ed, anon_tag is <anon>, and bar is
    // |.
    EXPECT_EQ(spelled(words::loaded::put_ed.w2), "put-ed");
    EXPECT_EQ(spelled(words::loaded::swaped.w2), "swaped");
    EXPECT_EQ(spelled(words::loaded::anon_tag.w2), "<anon>");
    EXPECT_EQ(spelled(words::symbols::bar), "|");

    // Global words are bound to the global context at their own slot.
    for (const Cell* w : {&words::globals::Linux, &words::loaded::appended, &words::loaded::on_deep_change_x}) {
        EXPECT_EQ(cell::type(*w), uint32_t(T_word));
        // Each global word has the global context in w1, and its w3 is the slot find_word reports
        // for its symbol.
        EXPECT_EQ(w->w1, context::global());
        EXPECT_EQ(context::find_word(context::global(), w->w2, false), static_cast<int32_t>(w->w3));
    }
    EXPECT_EQ(cell::type(words::refinements::extern_), uint32_t(T_refinement));
    // A refinement is bound to no context, so w1 is 0.
    EXPECT_EQ(words::refinements::extern_.w1, 0u);
    EXPECT_EQ(cell::type(words::ooo_issue), uint32_t(T_issue));
    EXPECT_EQ(spelled(words::ooo_issue.w2), "ooo");
}

TEST_F(SymbolTest, DatatypeNameWords) {
    for (uint32_t id : {uint32_t(T_datatype), uint32_t(T_integer), uint32_t(T_symbol), uint32_t(T_set_word)}) {
        // Each datatype checked has a name symbol spelling its name, and a word for it in the
        // global context.
        uint32_t sym = datatype::types[id].name_symbol;
        ASSERT_NE(sym, 0u) << id;
        EXPECT_EQ(spelled(sym), datatype::types[id].name);
        EXPECT_GE(context::find_word(context::global(), sym, false), 0);
    }
    // A type registered once the global context exists gets its word at once.
    datatype::register_type({.id = 55, .parent = 0, .name = "late-type!", .rest = datatype::Rest::empty,
                             .mark = nullptr, .actions = {}});
    ASSERT_NE(datatype::types[55].name_symbol, 0u);
    EXPECT_EQ(spelled(datatype::types[55].name_symbol), "late-type!");
}
