/*
 * Keeps a grid of cells sized by resize, fills it with blanks or text runs cut to the grid through
 * bounds, maps colour tuples to palette or 24-bit colour words, and turns the grid into one frame
 * of UTF-8 and escape sequences. text_run reads in-text style sequences with the cell table and
 * marks the right half of each double-width character so that write_frame skips it. write_frame
 * leaves the row it put the cursor on in FrameState, and the next call first moves up by that many
 * rows, so each frame relies on the state left by the one before.
 */
#include "runtime/terminal/screen.h"

#include "runtime/terminal/sequences.h"
#include "runtime/unicode.h"

namespace kov::terminal {

namespace {

const uint8_t basic_rgb[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                  {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                  {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                  {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
// These are the six channel levels of the 6x6x6 colour cube at indices 16 to 231, and cube_step k
// stands for cube_levels[k].
const int cube_levels[6] = {0, 95, 135, 175, 215, 255};

// Takes an index from 0 to 255. Indices 16 to 231 split n = index - 16 into base-6 digits for red,
// green and blue, so 196 gives n = 180, digits 5,0,0 and RGB 255,0,0. Indices from 232 up are
// greys from 8 in steps of 10.
void palette_rgb(int index, int rgb[3]) {
    if (index < 16) {
        for (int i = 0; i < 3; ++i) rgb[i] = basic_rgb[index][i];
    } else if (index < 232) {
        int n = index - 16;
        rgb[0] = cube_levels[n / 36];
        rgb[1] = cube_levels[(n / 6) % 6];
        rgb[2] = cube_levels[n % 6];
    } else {
        rgb[0] = rgb[1] = rgb[2] = 8 + 10 * (index - 232);
    }
}

// Picks the nearest cube step for a channel. Values below 48 give step 0 and values up to 114 give
// step 1. Above that the step is (v - 35) / 40, so 135 gives 2 and 255 gives 5.
int cube_step(int v) { return v < 48 ? 0 : v <= 114 ? 1 : (v - 35) / 40; }

// Squared distance; only the order of two distances is used, so no root is taken.
int distance(const int a[3], const int b[3]) {
    int d = 0;
    for (int i = 0; i < 3; ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
    return d;
}

bool is_control(uint32_t cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F); }

}  // namespace

// Cells past width*height from an earlier, larger size stay in storage, but at() never reaches
// them because it indexes by the current width.
void Screen::resize(int width, int height) {
    width_ = width < 0 ? 0 : width;
    height_ = height < 0 ? 0 : height;
    size_t n = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    if (cells_.size() < n) cells_.resize(n);
    for (size_t i = 0; i < n; ++i) cells_[i] = ScreenCell{};
}

// Clamps each edge on its own, so a clip wholly off the grid comes back with right <= left or
// bottom <= top, which empty() reports.
Clip Screen::bounds(Clip c) const {
    if (c.left < 0) c.left = 0;
    if (c.top < 0) c.top = 0;
    if (c.right > width_) c.right = width_;
    if (c.bottom > height_) c.bottom = height_;
    return c;
}

// Both the nearest cube colour and the nearest grey are found, and the closer one wins, grey on a
// tie. For 100,100,100 the cube gives index 59 (95,95,95, distance 75) and the grey gives 241
// (98,98,98, distance 12), so the result is 241.
uint32_t palette_index(uint32_t rgba) {
    if ((rgba >> 24) == 255) return k_default;
    int c[3] = {static_cast<int>(rgba & 0xFF), static_cast<int>((rgba >> 8) & 0xFF), static_cast<int>((rgba >> 16) & 0xFF)};
    int cube = 16 + 36 * cube_step(c[0]) + 6 * cube_step(c[1]) + cube_step(c[2]);
    int average = (c[0] + c[1] + c[2]) / 3;
    int grey = 232 + (average >= 239 ? 23 : (average - 3) / 10);
    if (average < 13) grey = 232;
    int cube_rgb[3], grey_rgb[3];
    palette_rgb(cube, cube_rgb);
    palette_rgb(grey, grey_rgb);
    int index = distance(c, cube_rgb) < distance(c, grey_rgb) ? cube : grey;
    return k_palette | static_cast<uint32_t>(index);
}

uint32_t rgb_colour(uint32_t rgba) {
    if ((rgba >> 24) == 255) return k_default;
    // R moves to bits 16-23 and B to the low byte, the order append_colour reads back.
    return k_rgb | ((rgba & 0xFF) << 16) | (rgba & 0xFF00) | ((rgba >> 16) & 0xFF);
}

int char_width(uint32_t cp) { return unicode::char_width(cp); }

// A non-empty text counts as one line plus one per line feed, so a trailing line feed adds an
// empty line. With wrap_width 4, "abcdef" of one-cell characters gives width 4 and 2 lines.
void measure(const char32_t* text, size_t n, int wrap_width, int& width, int& lines) {
    width = 0;
    lines = n > 0 ? 1 : 0;
    int line = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = text[i];
        if (cp == '\n') {
            ++lines;
            line = 0;
            continue;
        }
        int w = char_width(cp);
        if (wrap_width > 0 && line + w > wrap_width) {
            if (w > wrap_width) break;
            ++lines;
            line = 0;
        }
        line += w;
        if (line > width) width = line;
    }
}

void fill(Screen& screen, Clip clip, uint32_t background) {
    clip = screen.bounds(clip);
    for (int y = clip.top; y < clip.bottom; ++y)
        for (int x = clip.left; x < clip.right; ++x) *screen.at(x, y) = ScreenCell{0, background, 0, 0};
}

void text_run(Screen& screen, Clip clip, int x0, int y0, const char32_t* text, size_t n, Style style, uint32_t flags,
              std::span<const Style> styles) {
    clip = screen.bounds(clip);
    if (clip.empty()) return;
    int x = x0, y = y0;
    bool skipping = false;
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = text[i];
        // Past the end of styles, style keeps the last value it was given, whether from styles or
        // from an in-text sequence.
        if (i < styles.size()) style = styles[i];
        if (cp == '\n') {
            x = x0;
            ++y;
            skipping = false;
            continue;
        }
        // The text is read in 4-byte units. A sequence is consumed even while skipping, so its
        // style still holds after the next line feed.
        if (cp == 0x1B && (flags & run_ansi)) {
            Sequence sequence;
            size_t used = read_sequence(reinterpret_cast<const uint8_t*>(text + i), reinterpret_cast<const uint8_t*>(text + n), 4,
                                        cell_sgr, style, Style{}, sequence);
            // used counts ESC through the final character, and the loop's ++i steps past the last
            // one. A result of 0 leaves the ESC to be drawn like any other character.
            if (used > 0) {
                i += used - 1;
                continue;
            }
        }
        if (skipping) continue;
        if (y >= clip.bottom) break;
        int w = char_width(cp);
        if (w == 0) continue;
        if (x + w > clip.right) {
            if (flags & run_wrap) {
                // One wider than the whole row fits on no row: the run ends, as its measure does.
                if (x0 + w > clip.right) break;
                x = x0;
                ++y;
                if (y >= clip.bottom) break;
            } else {
                skipping = true;
                continue;
            }
        }
        // A character that starts left of the clip or crosses its right edge is not drawn, but x
        // still moves past it so later characters keep their columns.
        if (y >= clip.top && x >= clip.left && x + w <= clip.right) {
            // These coordinates lie inside the clip, and bounds cut the clip to the grid, so at()
            // does not return null here.
            auto background = [&](int at) { return (flags & run_over) ? screen.at(at, y)->background : style.background; };
            *screen.at(x, y) = ScreenCell{cp, background(x), style.foreground, style.attributes};
            if (w == 2) *screen.at(x + 1, y) = ScreenCell{0, background(x + 1), style.foreground, style.attributes | a_second_half};
        }
        x += w;
    }
}

void append_utf8(std::string& out, uint32_t cp) {
    // The substitute U+FFFD is written as three bytes; U+00E9 gives C3 A9.
    if (is_control(cp) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void append_style_change(std::string& out, const ScreenCell& from, const ScreenCell& to) {
    if (from.background == to.background && from.foreground == to.foreground && from.attributes == to.attributes) return;
    append_sgr_change(out, Style{from.background, from.foreground, from.attributes}, Style{to.background, to.foreground, to.attributes},
                      cell_sgr);
}

void write_frame(std::string& out, const Screen& screen, FrameState& state, int caret_column, int caret_row) {
    int w = screen.width(), h = screen.height();
    if (w < 1 || h < 1) return;
    // Outside full-screen mode the cursor goes to column 0, then up by the row it was left on to
    // reach the area's first row, and everything below is erased first.
    if (state.full_screen) {
        out += cursor_home();
    } else {
        out += '\r';
        if (state.cursor_row > 0) out += cursor_up(static_cast<uint32_t>(state.cursor_row));
        out += erase_screen_end_0();
    }
    ScreenCell current{};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const ScreenCell& c = *screen.at(x, y);
            if (c.attributes & a_second_half) continue;
            append_style_change(out, current, c);
            current = c;
            current.code = 0;
            if (c.attributes & a_password) {
                out += '*';
            } else if (c.code == 0) {
                out += ' ';
            } else {
                append_utf8(out, c.code);
            }
        }
        // The line break goes out in the default background. current records this, so the next
        // row's first cell sends its background again if it differs.
        if (y + 1 < h) {
            current.background = k_default;
            out += default_background();
            out += "\r\n";
        }
    }
    append_style_change(out, current, ScreenCell{});
    // After the grid the cursor is on the last row. With h = 5 and the caret at row 2, column 7,
    // the output is CR, up 2, forward 7, and cursor_row becomes 2.
    if (caret_column >= 0 && caret_row >= 0) {
        out += '\r';
        int up = h - (caret_row + 1);
        if (up > 0) out += cursor_up(static_cast<uint32_t>(up));
        if (caret_column > 0) out += cursor_forward(static_cast<uint32_t>(caret_column));
        state.cursor_row = caret_row;
    } else {
        state.cursor_row = h - 1;
    }
    state.area_drawn = true;
}

}  // namespace kov::terminal
