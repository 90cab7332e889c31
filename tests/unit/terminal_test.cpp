// The terminal layer's pure parts on a fake terminal: the bytes of every control sequence,
// exact frame and style bytes, the palette, in-text SGR, and the GUI back end's reading of the
// decoder (including sequences split across reads).
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "runtime/terminal/input.h"
#include "runtime/terminal/screen.h"
#include "runtime/terminal/sequences.h"

using namespace kov::terminal;

namespace {

// Renders a screen with write_frame into a fresh string. The caret tests pass cx and cy, and the
// rest keep -1.
std::string frame_of(const Screen& s, FrameState st = {}, int cx = -1, int cy = -1) {
    std::string out;
    write_frame(out, s, st, cx, cy);
    return out;
}

void put(Screen& s, int x, int y, const std::u32string& t, Style st = {}, uint32_t flags = 0) {
    // The clip covers the whole screen, so only the screen's own edges bound the drawing.
    text_run(s, Clip{0, 0, s.width(), s.height()}, x, y, t.data(), t.size(), st, flags);
}

// Feeds raw bytes and decodes after each feed, adding events to out. The decoder keeps unfinished
// sequences between feeds.
struct Items {
    Decoder d{back_end_reading};
    std::vector<Input> out;
    void feed(const std::string& b) {
        d.feed(reinterpret_cast<const unsigned char*>(b.data()), b.size());
        d.decode(out);
    }
};

}  // namespace

// What the console, the line editor and the GUI back end send, so these bytes are theirs.
TEST(TerminalSequences, Bytes) {
    // With no argument the parameter is left out, an explicit 0 is still written, and the largest
    // uint32 is written in full.
    const std::pair<Control, std::string> table[] = {
        {cursor_up(), "\x1b[A"},
        {cursor_up(12), "\x1b[12A"},
        {cursor_down(), "\x1b[B"},
        {cursor_down(0), "\x1b[0B"},
        {cursor_forward(4294967295u), "\x1b[4294967295C"},
        {cursor_back(), "\x1b[D"},
        {cursor_back(3), "\x1b[3D"},
        {cursor_to(65536, 1), "\x1b[65536;1H"},
        {cursor_home(), "\x1b[H"},
        {save_cursor(), "\x1b" "7"},
        {restore_cursor(), "\x1b" "8"},
        {ask_cursor_position(), "\x1b[6n"},
        {erase_line(), "\x1b[2K"},
        {erase_line_end(), "\x1b[K"},
        {erase_line_start(), "\x1b[1K"},
        {erase_screen(), "\x1b[2J"},
        {erase_screen_end(), "\x1b[J"},
        {erase_screen_end_0(), "\x1b[0J"},
        {erase_screen_start(), "\x1b[1J"},
        {alternate_screen(true), "\x1b[?1049h"},
        {alternate_screen(false), "\x1b[?1049l"},
        {cursor_visible(true), "\x1b[?25h"},
        {cursor_visible(false), "\x1b[?25l"},
        {mouse_reports(true), "\x1b[?1000h\x1b[?1003h\x1b[?1015h\x1b[?1006h"},
        {mouse_reports(false), "\x1b[?1000l\x1b[?1003l\x1b[?1015l\x1b[?1006l"},
        {style_reset(), "\x1b[0m"},
        {default_background(), "\x1b[49m"},
    };
    for (const auto& [control, bytes] : table) EXPECT_EQ(std::string(control), bytes);
    std::string out = "x";
    // append_csi adds ESC [ after whatever the string already holds.
    append_csi(out);
    EXPECT_EQ(out, "x\x1b[");
}

// The title cannot end its sequence early, nor pass 512 bytes, nor end inside a character.
TEST(TerminalSequences, WindowTitle) {
    auto title = [](const std::string& t) { return window_title(t.data(), t.size()); };
    EXPECT_EQ(title("Kov"), "\x1b]0;Kov\a");
    // BEL, ESC, DEL and the C1 control U+009B are dropped. U+00A0 is not a control, so it stays.
    EXPECT_EQ(title("a\x07" "b\x1b\x7f" "c\xc2\x9b" "d\xc2\xa0"), "\x1b]0;abcd\xc2\xa0\a");  // C0, DEL, C1 left out
    // The prefix takes 4 bytes and BEL takes 1, which leaves 507 bytes of the 600 a's.
    std::string longest = title(std::string(600, 'a'));
    EXPECT_EQ(longest.size(), 512u);
    EXPECT_EQ(longest.back(), '\a');
    // 4 + 506 + 3 + 1 = 514, so the whole three-byte character goes rather than part of it.
    std::string wide = title(std::string(506, 'a') + "\xe4\xb8\xad");  // 4 + 506 + 3 + 1 would pass 512
    EXPECT_EQ(wide, "\x1b]0;" + std::string(506, 'a') + "\a");
    EXPECT_EQ(title("ab\xe4\xb8"), "\x1b]0;ab\a");  // a character cut short by the text's end
}

TEST(TerminalScreen, InlineFrameBytes) {
    Screen s;
    s.resize(3, 2);
    put(s, 0, 0, U"ab");
    // An inline frame begins with CR and erase-below. The short row is padded with a space, and
    // the default background is set before CRLF.
    EXPECT_EQ(frame_of(s), "\r\x1b[0Jab \x1b[49m\r\n   ");
    FrameState st;
    st.cursor_row = 2;
    // With cursor_row at 2, the frame first moves up two rows.
    EXPECT_EQ(frame_of(s, st).substr(0, 9), "\r\x1b[2A\x1b[0J");
    st.full_screen = true;
    EXPECT_EQ(frame_of(s, st).substr(0, 3), "\x1b[H");
    // The caret: up from the last row, then right.
    std::string f = frame_of(s, {}, 2, 0);
    // The caret is at column 2, row 0 of a two-row screen. The frame ends on the last row, so it
    // goes up 1 and right 2.
    EXPECT_EQ(f.substr(f.size() - 9), "\r\x1b[1A\x1b[2C");
}

TEST(TerminalScreen, StyleWrittenOncePerRunAndReset) {
    Screen s;
    s.resize(3, 1);
    put(s, 0, 0, U"abc", Style{0, k_palette | 196, a_bold});
    // The style is set once before the run, and bold and foreground are undone after it.
    EXPECT_EQ(frame_of(s), "\r\x1b[0J\x1b[1m\x1b[38;5;196mabc\x1b[22m\x1b[39m");
}

TEST(TerminalScreen, BoldOffKeepsDimAndDimOffKeepsBold) {
    ScreenCell bold_dim{0, 0, 0, a_bold | a_dim}, dim{0, 0, 0, a_dim}, bold{0, 0, 0, a_bold};
    std::string out;
    append_style_change(out, bold_dim, dim);
    // SGR 22 clears both bold and dim, so dropping one of them sends 22 and then sets the other
    // again.
    EXPECT_EQ(out, "\x1b[22m\x1b[2m");
    out.clear();
    append_style_change(out, bold_dim, bold);
    EXPECT_EQ(out, "\x1b[22m\x1b[1m");
    out.clear();
    append_style_change(out, bold, ScreenCell{0, 0, 0, a_dim});
    // Bold to dim: dim is added, 22 clears bold but dim with it, so dim is set again.
    EXPECT_EQ(out, "\x1b[2m\x1b[22m\x1b[2m");
}

TEST(TerminalScreen, ColoursKindsAndBasicTable) {
    std::string out;
    append_style_change(out, ScreenCell{}, ScreenCell{0, k_basic | 16, k_basic | 17, 0});
    EXPECT_EQ(out, "\x1b[97m\x1b[106m");
    out.clear();
    append_style_change(out, ScreenCell{}, ScreenCell{0, k_rgb | 0x0A141E, 0, 0});
    // An RGB colour is written as 24-bit SGR with its three byte components.
    EXPECT_EQ(out, "\x1b[48;2;10;20;30m");
}

TEST(TerminalScreen, PaletteIndex) {
    auto idx = [](int r, int g, int b, int a = 0) { return palette_index(r | (g << 8) | (b << 16) | (uint32_t(a) << 24)); };
    // The expected indexes follow the xterm 256-colour layout. In the 6x6x6 cube, 100,150,200 map
    // to levels 1,2,4, giving 16+36+12+4 = 68. Greys use the ramp: (128-8)/10 = 12, so 232+12 =
    // 244.
    EXPECT_EQ(idx(255, 0, 0), k_palette | 196);
    EXPECT_EQ(idx(255, 255, 255), k_palette | 231);
    EXPECT_EQ(idx(0, 0, 0), k_palette | 16);
    EXPECT_EQ(idx(10, 10, 10), k_palette | 232);
    EXPECT_EQ(idx(128, 128, 128), k_palette | 244);
    EXPECT_EQ(idx(100, 150, 200), k_palette | 68);
    // A colour whose top byte is 255 gives k_default.
    EXPECT_EQ(idx(1, 2, 3, 255), uint32_t{k_default});
}

TEST(TerminalScreen, WidePasswordAndControlCells) {
    Screen s;
    s.resize(4, 1);
    put(s, 0, 0, U"a\u4E2Db");
    // A wide character takes two columns and is sent as UTF-8.
    EXPECT_EQ(frame_of(s), "\r\x1b[0Ja\xE4\xB8\xAD" "b");
    put(s, 0, 0, U"xy", Style{0, 0, a_password});
    // "\r\x1b[0J" is 5 bytes, so the two password cells come next as asterisks.
    EXPECT_EQ(frame_of(s).substr(5, 2), "**");
    // A face text can send the terminal no command: ESC, BEL and C1 are not written raw.
    Screen c;
    c.resize(3, 1);
    put(c, 0, 0, U"\x1b]\x07");
    std::string f = frame_of(c);
    EXPECT_EQ(f.find('\x07'), std::string::npos);
    EXPECT_EQ(f.find("\x1b]"), std::string::npos);
    // A double-width character that does not fit is not half drawn.
    Screen n;
    n.resize(2, 1);
    put(n, 1, 0, U"\u4E2D");
    // A wide character at the last column is not drawn, so its cell keeps code 0.
    EXPECT_EQ(n.at(1, 0)->code, 0u);
}

TEST(TerminalScreen, InTextSgr) {
    Screen s;
    s.resize(12, 1);
    // Cells are a0 b1 space2 c3 X4 Y5. The SGR sequences change the style, and the erase and
    // cursor-up sequences take no column.
    put(s, 0, 0, U"\x1b[1;34mab\x1b[0m c\x1b[38;5;208mX\x1b[2J\x1b[5AY", {}, run_ansi);
    EXPECT_EQ(s.at(0, 0)->code, U'a');
    EXPECT_EQ(s.at(0, 0)->attributes, uint32_t{a_bold});
    EXPECT_EQ(s.at(0, 0)->foreground, k_basic | 4);
    EXPECT_EQ(s.at(2, 0)->attributes, 0u);
    EXPECT_EQ(s.at(3, 0)->code, U'c');
    EXPECT_EQ(s.at(4, 0)->foreground, k_palette | 208);
    EXPECT_EQ(s.at(5, 0)->code, U'Y');
}

TEST(TerminalScreen, Measure) {
    int w, l;
    std::u32string t = U"a\u4E2Db";
    // The wide character counts 2, so the width is 4. A combining accent adds no width, and a
    // newline starts a line. With a limit of 2, "abcde" makes 3 lines.
    measure(t.data(), t.size(), 0, w, l);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(l, 1);
    t = U"e\u0301\nabc";
    measure(t.data(), t.size(), 0, w, l);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(l, 2);
    t = U"abcde";
    measure(t.data(), t.size(), 2, w, l);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(l, 3);
}

TEST(TerminalInput, KeysAndControls) {
    Items it;
    // Backspace and DEL both give 127, and LF and CR both give 13. UTF-8 becomes its code point,
    // and escape sequences become kind 1 keys.
    it.feed(std::string("\x08\x7f\n\r") + "\xE4\xB8\xAD" + "\x1b[A\x1b[3;5~\x1b[15~\x1b[24~\x1bOP\x1b[1;5A\x1b[2~\x1b[Z");
    std::vector<std::pair<int, int>> got;
    for (auto& i : it.out) got.push_back({i.kind, i.code});
    std::vector<std::pair<int, int>> want = {{0, 127}, {0, 127}, {0, 13}, {0, 13}, {0, 0x4E2D}, {1, key_up},
                                             {1, key_delete}, {1, -35}, {1, -42}, {1, -31}, {1, key_back_tab}};
    EXPECT_EQ(got, want);
}

TEST(TerminalInput, SplitAcrossReads) {
    Items it;
    it.feed("\x1b[");
    EXPECT_TRUE(it.out.empty());
    // The unfinished CSI waits for more bytes, as does the unfinished UTF-8. A lone ESC is given
    // at once as 27.
    it.feed("A\xE4\xB8");
    ASSERT_EQ(it.out.size(), 1u);
    EXPECT_EQ(it.out[0].code, key_up);
    it.feed("\xAD");
    ASSERT_EQ(it.out.size(), 2u);
    EXPECT_EQ(it.out[1].code, 0x4E2D);
    Items lone;
    lone.feed("\x1b");
    ASSERT_EQ(lone.out.size(), 1u);
    EXPECT_EQ(lone.out[0].code, 27);
}

TEST(TerminalInput, StringSequencesEndOrAreDropped) {
    Items it;
    // The OSC ended by BEL and the DCS ended by ST are dropped whole, leaving only x and y.
    it.feed("\x1b]0;title\x07x\x1bP1\x1b\\y");
    ASSERT_EQ(it.out.size(), 2u);
    EXPECT_EQ(it.out[0].code, 'x');
    EXPECT_EQ(it.out[1].code, 'y');
    // Alt+] followed by keys: the unfinished OSC is dropped, the keys come through, and the
    // buffer does not keep growing.
    Items alt;
    alt.feed("\x1b]ab");
    ASSERT_EQ(alt.out.size(), 2u);
    EXPECT_EQ(alt.out[0].code, 'a');
    EXPECT_EQ(alt.d.pending(), 0u);
}

TEST(TerminalInput, EndlessSequenceIsNotWaitedFor) {
    Items it;
    // 100 digits after ESC [ are not waited on. The decoder gives up the sequence and nothing is
    // left pending.
    it.feed("\x1b[" + std::string(100, '1'));
    EXPECT_EQ(it.out.size(), 100u);  // an Alt+[ (no event), then the digits as typed
    EXPECT_EQ(it.d.pending(), 0u);
    Items split;
    split.feed("\x1b[" + std::string(30, '1'));
    EXPECT_TRUE(split.out.empty());  // still a sequence that may end
    // 32 bytes still wait, but 40 more make the decoder give up and empty its buffer.
    split.feed(std::string(40, '1'));
    EXPECT_EQ(split.d.pending(), 0u);
}

TEST(TerminalInput, MouseReportsAndCursorReport) {
    Items it;
    // The cursor report of row 3 sets area_row to 2 and makes no event.
    it.feed("\x1b[3;1R");
    EXPECT_EQ(it.d.area_row, 2);
    // Coordinates become zero-based, with rows taken from area_row: 10;5 gives x 9, y 2. The
    // report with four parameters makes no event, so 7 reports give 6.
    it.feed("\x1b[<0;10;5M\x1b[<32;11;5M\x1b[<0;10;5m\x1b[<64;1;1M\x1b[<4;1;4M\x1b[<35;2;4M\x1b[<1;2;3;4M");
    ASSERT_EQ(it.out.size(), 6u);
    EXPECT_EQ(it.out[0].kind, Input::button);
    EXPECT_EQ(it.out[0].code, t_down);
    EXPECT_EQ(it.out[0].x, 9);
    EXPECT_EQ(it.out[0].y, 2);
    EXPECT_EQ(it.out[1].kind, Input::over);
    EXPECT_EQ(it.out[1].flags, uint32_t{f_down});
    EXPECT_EQ(it.out[2].code, t_up);
    EXPECT_EQ(it.out[3].kind, Input::wheel);
    EXPECT_EQ(it.out[3].code, 1);
    EXPECT_EQ(it.out[4].flags, uint32_t{f_shift});
    EXPECT_EQ(it.out[5].kind, Input::over);
    EXPECT_EQ(it.out[5].flags, 0u);
    // Huge parameters saturate instead of wrapping round to small ones.
    Items big;
    // An x past the int range is clamped to a large value instead of wrapping.
    big.feed("\x1b[<0;99999999999;1M");
    ASSERT_EQ(big.out.size(), 1u);
    EXPECT_GT(big.out[0].x, 1e9);
}
