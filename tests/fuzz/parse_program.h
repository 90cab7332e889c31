// The programs of the parse fuzz target (parse_fuzz.cpp), made from its bytes by a grammar: an
// input (a text of a few letters, a binary, a block of mixed values, a tag, a file, a path), a
// named rule that may call itself, and a parse of the input by rules of every keyword, with
// counts and ranges (negative and reversed among them), literals, charsets, datatypes, words
// holding rules or values, set-words and get-words, paths, and parens. The parens count, change
// the input while it is parsed (append, insert, remove, clear, a new series), change the rules
// themselves, parse again from inside, collect, or leave: break, throw, an error.
//
// Every program ends, whatever the bytes: the rules nest at most 4 deep, a rule block holds at
// most 6 items, and the only recursion is the named rule's, which the parse stack's limit
// ends. The words are fixed, so that the harness can make them before it saves the globals.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kov::fuzz {

// Every word a program may use, for the harness to make beforehand.
inline const char* const parse_words = "s r c n w1 w2 p o t";

class ParseMaker {
public:
    ParseMaker(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::string make() {
        out_ = "n: 0 w1: none w2: none p: none t: true\n";
        put(pick(2) ? "c: charset \"ab\"\n" : "c: complement charset \"a\"\n");
        put(pick(2) ? "o: copy []\n" : "o: copy \"\"\n");
        put("r: ");
        rule_block(1);
        put("\ns: ");
        input();
        put("\nfuzz-result: parse");
        if (pick(3) == 0) put("/case");
        bool part = pick(4) == 0;
        if (part) put("/part");
        put(" s ");
        rule_block(0);
        if (part) put(" " + std::to_string(pick(6) - 1));
        put("\n");
        return out_;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::string out_;

    int pick(int n) { return pos_ < size_ ? data_[pos_++] % n : 0; }
    void put(const std::string& s) { out_ += s; }

    void input() {
        switch (pick(8)) {
        case 0:
        case 1:
        case 2: {
            static const char* const chars[] = {"a", "b", "A", "B", "1", " ", "\u00e9", "ab"};
            put("copy \"");
            for (int i = pick(9); i > 0; --i) put(chars[pick(8)]);
            put("\"");
            break;
        }
        case 3: {
            static const char* const bytes[] = {"61", "62", "31", "32", "20", "00", "FF", "5B"};
            put("copy #{");
            for (int i = pick(8); i > 0; --i) put(bytes[pick(8)]);
            put("}");
            break;
        }
        case 4:
        case 5: {
            static const char* const values[] = {"a", "A", "'b", "\"a\"", "1", "2.5", "[a b]", "(a)", "#\"a\"",
                                                 "none", "x/y", "\"ab\"", "[]", "<a>", "%f", "b"};
            put("copy/deep [");
            for (int i = pick(7); i > 0; --i) put(std::string(values[pick(16)]) + " ");
            put("]");
            break;
        }
        case 6: put(pick(2) ? "copy <ab>" : "copy %ab"); break;
        default: put(pick(2) ? "quote a/b/c" : "to paren! [a 1 b]"); break;
        }
    }

    void rule_block(int depth) {
        put("[");
        for (int i = pick(7); i > 0; --i) {
            item(depth);
            put(" ");
        }
        put("]");
    }

    // A rule that a keyword takes: most often a short one.
    void sub_rule(int depth) {
        if (depth < 4 && pick(3) == 0) rule_block(depth + 1);
        else simple();
    }

    void literal() {
        static const char* const literals[] = {"\"a\"", "\"ab\"", "\"\"", "#\"a\"", "#\"B\"", "c", "'a", "#{61}",
                                               "integer!", "any-string!", "block!", "word!", "<a>", "1", "2.5", "none"};
        put(literals[pick(16)]);
    }

    void simple() {
        switch (pick(6)) {
        case 0: put("skip"); break;
        case 1: put("end"); break;
        case 2: put("r"); break;
        default: literal(); break;
        }
    }

    // A collection's paren gives n: what recycle answers (the bytes in use) differs between the
    // two ways of running.
    void paren() {
        static const char* const actions[] = {
            "(n: n + 1)", "(append s \"a\")", "(insert s \"b\")", "(remove s)", "(clear s)", "(s: copy s)",
            "(insert s [a])", "(append r 'skip)", "(clear r)", "(insert r [2 skip])", "(parse \"ab\" r)",
            "(parse s [any skip])", "(n > 1)", "(t: not t)", "(w1: 'skip)", "(recycle n)", "(keep 1)",
            "(break)", "(throw 1)", "(do make error! \"x\")", "(p: none)", "(append o \"x\")", "(s: tail s)",
            "(parse/trace \"a\" [skip] func [e m r i s] [n < 3])"};
        put(actions[pick(24)]);
    }

    void word() {
        static const char* const names[] = {"w1", "w2", "p", "o", "n", "t"};
        put(names[pick(6)]);
    }

    void item(int depth) {
        switch (pick(32)) {
        case 0: put("skip"); break;
        case 1: put("end"); break;
        case 2: put("none"); break;
        case 3: put(pick(2) ? "fail" : "|"); break;
        case 4: put(pick(2) ? "break" : "reject"); break;
        case 5: {
            static const char* const repeats[] = {"any", "some", "opt", "while"};
            put(std::string(repeats[pick(4)]) + " ");
            sub_rule(depth);
            break;
        }
        case 6:
        case 7:
            put(std::to_string(pick(6) - 1) + " ");
            if (pick(2)) put(std::to_string(pick(6) - 1) + " ");
            sub_rule(depth);
            break;
        case 8:
        case 9:
            put(pick(2) ? "to " : "thru ");
            if (pick(4) == 0) word();
            else sub_rule(depth);
            break;
        case 10:
            put(pick(2) ? "copy " : "set ");
            word();
            put(" ");
            sub_rule(depth);
            break;
        case 11:
            put("remove ");
            if (pick(3) == 0) put(pick(2) ? "p" : ":p");
            else sub_rule(depth);
            break;
        case 12:
            put("insert ");
            if (pick(3) == 0) put("only ");
            if (pick(3) == 0) put("p ");
            value();
            break;
        case 13:
            put("change ");
            if (pick(3) == 0) put("only ");
            if (pick(3) == 0) put("p ");
            else sub_rule(depth);
            put(" ");
            value();
            break;
        case 14:
            put(pick(2) ? "not " : "ahead ");
            sub_rule(depth);
            break;
        case 15:
            put("into ");
            if (depth < 4 && pick(4)) rule_block(depth + 1);
            else put(pick(2) ? "r" : "w1");
            break;
        case 16: {
            put("collect ");
            static const char* const options[] = {"", "", "set w2 ", "into o ", "after o ", "into s ", "into n "};
            put(options[pick(7)]);
            sub_rule(depth);
            break;
        }
        case 17:
            put("keep ");
            if (pick(3) == 0) put("pick ");
            if (pick(3) == 0) paren();
            else sub_rule(depth);
            break;
        case 18:
            put("if ");
            paren();
            break;
        case 19:
            put("quote ");
            value();
            break;
        case 20:
            put("case t ");
            sub_rule(depth);
            break;
        case 21: put(pick(2) ? "p:" : ":p"); break;
        case 22: put(pick(3) == 0 ? "a/b" : "w1"); break;
        case 23:
        case 24: paren(); break;
        case 25:
        case 26:
            if (depth < 4) rule_block(depth + 1);
            else literal();
            break;
        case 27: put("r"); break;
        default: literal(); break;
        }
    }

    void value() {
        static const char* const values[] = {"\"x\"", "#\"y\"", "1", "[a b]", "(n)", "w1", "'w", "#{00}"};
        put(values[pick(8)]);
    }
};

}  // namespace kov::fuzz
