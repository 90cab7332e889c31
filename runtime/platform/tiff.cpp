// TIFF through libtiff, opened on first use (see images.h), reading and writing memory.
// libtiff reports errors by return codes (its message handlers are silenced). Grey, RGB and
// CMYK pictures of 8 or 16 bits (what the encoder writes among them) are read sample for
// sample; every other layout (palettes, fewer bits, YCbCr, Lab ...) goes through the
// library's RGBA reader, whose colours of partly transparent pixels are premultiplied and
// are divided back here. A file is read twice: once for its size, then with the library's
// allocations bounded by that size.
#include "runtime/platform/images.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "runtime/platform/shared_library.h"

namespace kov::os {

namespace {

#define KOV_TIFF_FUNCTIONS(X)                                                                             \
    X(TIFFClientOpen) X(TIFFClose) X(TIFFGetField) X(TIFFGetFieldDefaulted) X(TIFFSetField)              \
    X(TIFFReadRGBAImageOriented) X(TIFFReadScanline) X(TIFFWriteScanline) X(TIFFScanlineSize)            \
    X(TIFFIsTiled) X(TIFFReadTile) X(TIFFTileSize) X(TIFFDefaultStripSize) X(TIFFSetErrorHandler) X(TIFFSetWarningHandler)               \
    X(TIFFClientOpenExt) X(TIFFOpenOptionsAlloc) X(TIFFOpenOptionsFree) X(TIFFOpenOptionsSetMaxSingleMemAlloc)

// Errors and warnings are not printed: a failed call answers for itself.
KOV_LAZY_LIBRARY_PREPARED("libtiff.so.6", KOV_TIFF_FUNCTIONS, quiet_tiff)
bool quiet_tiff(Library& lib) {
    lib.TIFFSetErrorHandler(nullptr);
    lib.TIFFSetWarningHandler(nullptr);
    return true;
}

// A file in memory: read from the caller's bytes, or written into a growing vector.
struct Memory {
    const uint8_t* data;
    std::vector<uint8_t>* out;
    uint64_t size, at;
};

tsize_t read_proc(thandle_t h, tdata_t buffer, tsize_t n) {
    auto* m = static_cast<Memory*>(h);
    if (!m->data || n < 0 || m->at >= m->size) return 0;
    uint64_t k = uint64_t(n) < m->size - m->at ? uint64_t(n) : m->size - m->at;
    std::memcpy(buffer, m->data + m->at, k);
    m->at += k;
    return tsize_t(k);
}

tsize_t write_proc(thandle_t h, tdata_t buffer, tsize_t n) {
    auto* m = static_cast<Memory*>(h);
    if (!m->out || n < 0) return 0;
    uint64_t end = m->at + uint64_t(n);
    if (end > m->out->size()) m->out->resize(end);
    std::memcpy(m->out->data() + m->at, buffer, std::size_t(n));
    m->at = end;
    if (end > m->size) m->size = end;
    return n;
}

toff_t seek_proc(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<Memory*>(h);
    uint64_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->size : 0;
    uint64_t to = base + offset;
    if (m->data && to > m->size) return toff_t(-1);
    if (to > (uint64_t(1) << 32)) return toff_t(-1);
    m->at = to;
    return to;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return static_cast<Memory*>(h)->size; }
// The bytes being read are handed to the library as its mapped file (it reads mapped files
// more leniently than streamed ones); nothing is mapped for writing.
int map_proc(thandle_t h, tdata_t* base, toff_t* size) {
    auto* m = static_cast<Memory*>(h);
    if (!m->data) return 0;
    *base = const_cast<uint8_t*>(m->data);
    *size = m->size;
    return 1;
}
void unmap_proc(thandle_t, tdata_t, toff_t) {}

TIFF* open(const Library& lib, Memory& m, const char* mode) {
    return lib.TIFFClientOpen("memory", mode, &m, read_proc, write_proc, seek_proc, close_proc, size_proc, map_proc,
                              unmap_proc);
}

// Reopens the bytes with no single allocation of the library above `limit`: the tags of a
// small file can claim strips of gigabytes (thousands of samples to a pixel) that the pixel
// count alone does not show.
TIFF* open_limited(const Library& lib, Memory& m, uint64_t limit) {
    TIFFOpenOptions* options = lib.TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    lib.TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(limit));
    m.at = 0;
    TIFF* tif = lib.TIFFClientOpenExt("memory", "r", &m, read_proc, write_proc, seek_proc, close_proc, size_proc,
                                      map_proc, unmap_proc, options);
    lib.TIFFOpenOptionsFree(options);
    return tif;
}

constexpr uint64_t max_pixels_per_byte = 1100 * 8;
// A strip or tile of a real picture holds at most a few 16-bit samples a pixel; the floor
// leaves room for big tiles (1024 x 1024 of 16-bit RGBA) overhanging a small picture.
constexpr uint64_t max_bytes_per_pixel = 16;
constexpr uint64_t min_allocation_limit = uint64_t(16) << 20;

// Grey, RGB and CMYK inks of 8 or 16 unsigned bits, in strips or tiles, in one plane or a
// plane a sample, are read sample by sample: the library's RGBA reader refuses 16-bit inks
// and inks in planes with an opacity, drops the opacity of inks and of 16-bit grey, and
// premultiplies at 8 bits (a colour under an opacity of 1 would be lost). The first extra
// sample, when it is an opacity, is kept; the other extra samples are skipped.
struct Samples {
    uint16_t bits = 0, count = 0, colours = 0;
    bool planes = false, inks = false, white_is_zero = false, opacity = false, premultiplied = false;
    // The samples kept a pixel: the colours, then the opacity.
    uint32_t kept() const { return colours + (opacity ? 1u : 0u); }
};

bool sample_layout(const Library& lib, TIFF* tif, Samples& s) {
    uint16_t photometric = 0, planar = 0, inkset = 0, format = 0, extra_count = 0;
    uint16_t* extra = nullptr;
    lib.TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
    lib.TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.count);
    lib.TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    lib.TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
    lib.TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    lib.TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    if (!lib.TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    if ((s.bits != 8 && s.bits != 16) || format != SAMPLEFORMAT_UINT) return false;
    if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) return false;
    s.planes = planar == PLANARCONFIG_SEPARATE;
    if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) s.colours = 1;
    else if (photometric == PHOTOMETRIC_RGB) s.colours = 3;
    else if (photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK) s.colours = 4;
    else return false;
    // Samples the tags do not account for are left to the library's own reading of them.
    if (s.count < s.colours || extra_count != s.count - s.colours || (extra_count && !extra)) return false;
    s.inks = s.colours == 4;
    s.white_is_zero = photometric == PHOTOMETRIC_MINISWHITE;
    s.opacity = extra_count && (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
    s.premultiplied = s.opacity && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    return true;
}

// A buffer that may be refused (data() is then null) rather than end the process; one of no
// bytes is null too.
class Bytes {
public:
    explicit Bytes(uint64_t n) : p_(n ? static_cast<uint8_t*>(std::malloc(n)) : nullptr) {}
    ~Bytes() { std::free(p_); }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    uint8_t* data() const { return p_; }

private:
    uint8_t* p_;
};

// A 16-bit sample to 8 bits, rounded.
inline uint32_t to8(uint16_t v) { return (uint32_t(v) * 255 + 32767) / 65535; }

// Every row of every plane read (a plane holds one sample of each pixel, or all of them),
// each handed to take(plane, y, first x, bytes, pixel count); false when a read fails or a
// strip or tile does not have the size its tags give. No buffer is larger than `limit`.
template <class Take>
bool read_rows(const Library& lib, TIFF* tif, uint32_t w, uint32_t h, uint32_t planes, uint64_t pixel_bytes,
               uint64_t limit, Take take) {
    if (!lib.TIFFIsTiled(tif)) {
        uint64_t line_bytes = uint64_t(w) * pixel_bytes;
        if (line_bytes > limit || uint64_t(lib.TIFFScanlineSize(tif)) != line_bytes) return false;
        Bytes line(line_bytes);
        if (!line.data()) return false;
        for (uint32_t plane = 0; plane < planes; ++plane)
            for (uint32_t y = 0; y < h; ++y) {
                if (lib.TIFFReadScanline(tif, line.data(), y, uint16_t(plane)) != 1) return false;
                take(plane, y, 0u, line.data(), w);
            }
        return true;
    }
    uint32_t tw = 0, th = 0;
    lib.TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    lib.TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (tw < 1 || th < 1) return false;
    uint64_t row_bytes = uint64_t(tw) * pixel_bytes, tile_bytes = row_bytes * th;
    if (tile_bytes > limit || uint64_t(lib.TIFFTileSize(tif)) != tile_bytes) return false;
    Bytes tile(tile_bytes);
    if (!tile.data()) return false;
    for (uint32_t plane = 0; plane < planes; ++plane)
        for (uint32_t ty = 0; ty < h; ty += th)
            for (uint32_t tx = 0; tx < w; tx += tw) {
                if (lib.TIFFReadTile(tif, tile.data(), tx, ty, 0, uint16_t(plane)) < 0) return false;
                uint32_t rows = h - ty < th ? h - ty : th, columns = w - tx < tw ? w - tx : tw;
                for (uint32_t r = 0; r < rows; ++r) take(plane, ty + r, tx, tile.data() + r * row_bytes, columns);
            }
    return true;
}

// The pixels of a sample layout into BGRA: the samples kept are gathered at 8 bits (a plane
// at a time when the samples lie in planes) into each pixel's own four bytes, the opacity of
// inks, a fifth sample, into a buffer of its own; then each pixel is made of them in place.
// Inks are mixed as the library mixes 8-bit inks: what the ink and the black leave of the
// paper's white.
bool read_samples(const Library& lib, TIFF* tif, const Samples& s, uint32_t w, uint32_t h, uint64_t limit,
                  uint8_t* pixels) {
    uint64_t count = uint64_t(w) * h;
    uint32_t kept = s.kept(), unit = s.bits / 8;
    Bytes fifth(kept > 4 ? count : 0);
    if (kept > 4 && !fifth.data()) return false;
    auto slot = [&](uint64_t i, uint32_t c) -> uint8_t& { return c < 4 ? pixels[i * 4 + c] : fifth.data()[i]; };
    auto sample = [&](const uint8_t* bytes, uint64_t i) -> uint8_t {
        if (unit == 1) return bytes[i];
        uint16_t v;
        std::memcpy(&v, bytes + i * 2, 2);
        return uint8_t(to8(v));
    };
    bool ok = read_rows(lib, tif, w, h, s.planes ? kept : 1, uint64_t(s.planes ? 1 : s.count) * unit, limit,
                        [&](uint32_t plane, uint32_t y, uint32_t x0, const uint8_t* bytes, uint32_t n) {
                            uint64_t first = uint64_t(y) * w + x0;
                            for (uint32_t x = 0; x < n; ++x) {
                                if (s.planes) slot(first + x, plane) = sample(bytes, x);
                                else
                                    for (uint32_t c = 0; c < kept; ++c)
                                        slot(first + x, c) = sample(bytes, uint64_t(x) * s.count + c);
                            }
                        });
    if (!ok) return false;
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t c[4] = {0, 0, 0, 0};
        uint32_t a = s.opacity ? slot(i, s.colours) : 255;
        for (uint32_t k = 0; k < s.colours; ++k) {
            c[k] = slot(i, k);
            if (s.premultiplied && a && a < 255) {
                c[k] = (c[k] * 255 + a / 2) / a;
                if (c[k] > 255) c[k] = 255;
            }
            if (s.white_is_zero) c[k] = 255 - c[k];
        }
        uint8_t* p = pixels + i * 4;
        if (s.colours == 1) {
            p[0] = p[1] = p[2] = uint8_t(c[0]);
        } else if (s.inks) {
            uint32_t k = 255 - c[3];
            p[0] = uint8_t(k * (255 - c[2]) / 255);
            p[1] = uint8_t(k * (255 - c[1]) / 255);
            p[2] = uint8_t(k * (255 - c[0]) / 255);
        } else {
            p[0] = uint8_t(c[2]);
            p[1] = uint8_t(c[1]);
            p[2] = uint8_t(c[0]);
        }
        p[3] = uint8_t(a);
    }
    return true;
}

}  // namespace

ImageStatus decode_tiff(const uint8_t* data, std::size_t size, uint64_t max_bytes, DecodedImage& out) {
    const Library* lib = library();
    if (!lib) return ImageStatus::no_library;
    Memory m{data, nullptr, size, 0};
    TIFF* tif = open(*lib, m, "r");
    if (!tif) return ImageStatus::bad_data;
    uint32_t w = 0, h = 0;
    lib->TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    lib->TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    uint64_t count = uint64_t(w) * h;
    lib->TIFFClose(tif);
    if (w < 1 || h < 1 || w > 65535 || h > 65535 || count * 4 > max_bytes || count > uint64_t(size) * max_pixels_per_byte)
        return ImageStatus::bad_data;
    uint64_t limit = count * max_bytes_per_pixel;
    if (limit < min_allocation_limit) limit = min_allocation_limit;
    if (limit > max_bytes) limit = max_bytes;
    tif = open_limited(*lib, m, limit);
    if (!tif) return ImageStatus::bad_data;
    auto* pixels = static_cast<uint8_t*>(std::malloc(count * 4));
    if (!pixels) {
        lib->TIFFClose(tif);
        return ImageStatus::bad_data;
    }
    bool ok = true;
    Samples layout;
    if (sample_layout(*lib, tif, layout)) {
        ok = read_samples(*lib, tif, layout, w, h, limit, pixels);
    } else {
        auto* raster = reinterpret_cast<uint32_t*>(pixels);
        ok = lib->TIFFReadRGBAImageOriented(tif, w, h, raster, ORIENTATION_TOPLEFT, 0) == 1;
        for (uint64_t i = 0; ok && i < count; ++i) {
            uint32_t v = raster[i];
            uint32_t r = v & 0xFF, g = (v >> 8) & 0xFF, b = (v >> 16) & 0xFF, a = v >> 24;
            if (a && a < 255) {
                r = (r * 255 + a / 2) / a;
                g = (g * 255 + a / 2) / a;
                b = (b * 255 + a / 2) / a;
                if (r > 255) r = 255;
                if (g > 255) g = 255;
                if (b > 255) b = 255;
            }
            raster[i] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    lib->TIFFClose(tif);
    if (!ok) {
        std::free(pixels);
        return ImageStatus::bad_data;
    }
    out.width = w;
    out.height = h;
    out.pixels = pixels;
    return ImageStatus::ok;
}

ImageStatus encode_tiff(const uint8_t* pixels, uint32_t width, uint32_t height, EncodedImage& out) {
    const Library* lib = library();
    if (!lib) return ImageStatus::no_library;
    std::vector<uint8_t> bytes;
    Memory m{nullptr, &bytes, 0, 0};
    TIFF* tif = open(*lib, m, "w");
    if (!tif) return ImageStatus::bad_data;
    uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    lib->TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    lib->TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    lib->TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    lib->TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    lib->TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    lib->TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    lib->TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    lib->TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    lib->TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, lib->TIFFDefaultStripSize(tif, 0));
    std::vector<uint8_t> line(std::size_t(width) * 4);
    bool ok = true;
    for (uint32_t y = 0; ok && y < height; ++y) {
        const uint8_t* p = pixels + uint64_t(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            line[x * 4] = p[x * 4 + 2];
            line[x * 4 + 1] = p[x * 4 + 1];
            line[x * 4 + 2] = p[x * 4];
            line[x * 4 + 3] = p[x * 4 + 3];
        }
        ok = lib->TIFFWriteScanline(tif, line.data(), y, 0) == 1;
    }
    lib->TIFFClose(tif);
    if (!ok) return ImageStatus::bad_data;
    return hand_over(bytes.data(), bytes.size(), out);
}

}  // namespace kov::os
