/*
 * Frames and unframes compressed data for four methods, with the deflate and Zstandard engines
 * themselves reached through os. Compressors for zlib and gzip write their header into out, let
 * deflate_framed run the raw deflater after it, then append a trailer computed over the input.
 * Decompressors first take a private copy of the input, validate the container header, inflate
 * within a bound from max_output or a declared size, and check the trailer against the output.
 * encode and decode pick the routine by Method, and the order of names in method_of must match
 * that enum.
 */
#include "runtime/codecs/compress.h"

#include <cstring>
#include <memory>
#include <new>

#include "runtime/codecs/checksum.h"
#include "runtime/memory.h"
#include "runtime/platform/compression.h"

namespace kov::compress {

namespace {

// The two gzip identification bytes followed by compression method 8 (deflate); both the
// pass-through check and the decoder compare all three.
constexpr uint8_t gzip_magic[3] = {0x1F, 0x8B, 0x08};

// A private copy of a decoder's input; null when the memory cannot be had.
std::unique_ptr<uint8_t[]> private_copy(const uint8_t* in, uint32_t length) {
    // A zero length still allocates one byte, so a null result can only mean the allocation
    // failed.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[length ? length : 1]);
    if (copy && length) std::memcpy(copy.get(), in, length);
    return copy;
}

// zlib stores its Adler-32 trailer big-endian, while gzip stores CRC-32, ISIZE and header fields
// little-endian.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
uint32_t le16(const uint8_t* p) { return uint32_t(p[1]) << 8 | p[0]; }
void put_be32(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v); }
void put_le32(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24); }

// Each value makes 0x78 * 256 + FLG a multiple of 31, as the zlib header check requires; the top
// two bits are FLEVEL: 3 from level 7 up, 2 at 6, 1 for 2 to 5, 0 below.
uint8_t zlib_flags(int level) {
    if (level >= 7) return 0xDA;
    if (level == 6) return 0x9C;
    if (level >= 2) return 0x5E;
    return 0x01;
}

uint8_t gzip_extra_flags(int level) {
    if (level <= 1) return 4;
    return level == 9 ? 2 : 0;
}

int inflate_bounded(uint8_t* out, uint32_t& capacity, const uint8_t* in, uint32_t length, uint64_t limit) {
    return os::inflate_raw(out, capacity, in, length, limit);
}

}  // namespace

// Setting bit 0x20 lowers ASCII capitals, so "GZIP" matches "gzip"; the position m in names is the
// Method value returned.
Method method_of(const uint8_t* spelling, uint32_t length) {
    static const char* const names[] = {"zlib", "deflate", "gzip", "zstd"};
    for (int m = 0; m < 4; ++m) {
        const char* name = names[m];
        if (std::strlen(name) != length) continue;
        uint32_t i = 0;
        while (i < length && (spelling[i] | 0x20) == uint8_t(name[i])) ++i;
        if (i == length) return static_cast<Method>(m);
    }
    return m_none;
}

uint64_t max_output(Method method, uint64_t length) {
    // Deflate expands at most 1032 to 1 (a 258-byte match in two bits); a Zstandard block of
    // 128 KiB repeating one byte takes four bytes. The slack covers headers and short inputs.
    uint64_t ratio = method == m_zstd ? 32768 : 1032;
    // Example: 100 deflate bytes give 100 * 1032 + 65536 = 168,736, which is then capped at
    // memory::max_buffer_size.
    uint64_t most = length * ratio + 0x10000;
    return most < memory::max_buffer_size ? most : memory::max_buffer_size;
}

// ---- zlib container -------------------------------------------------------------------------

namespace {
// Deflates the data after a header of `head` bytes already in out, leaving `tail` bytes for a
// trailer: the deflater's result, or codec_short when the whole does not fit; capacity becomes
// the whole length (what would be needed) and room the deflated length.
int deflate_framed(uint8_t* out, uint32_t& capacity, const uint8_t* in, uint32_t length, int level,
                   uint32_t head, uint32_t tail, uint32_t& room) {
    // The deflater may use the whole space after the header, trailer room included; the total
    // check afterwards catches output that leaves no room for the trailer.
    room = capacity - head;
    int r = os::deflate_raw(out + head, room, in, length, level);
    uint64_t total = uint64_t(room) + head + tail;
    // A frame longer than 32 bits can express cannot be reported through capacity.
    if (total > 0xFFFFFFFFu) return os::codec_bad;
    bool fits = total <= capacity;
    capacity = static_cast<uint32_t>(total);
    // capacity has already been set to the needed total, even when the deflater's own result is
    // returned.
    if (r != os::codec_done) return r;
    return fits ? os::codec_done : os::codec_short;
}
}  // namespace

int zlib_compress(uint8_t* out, uint32_t& capacity, const uint8_t* in, uint32_t length, int level) {
    // Fewer than six bytes cannot hold the two-byte header and four-byte trailer.
    if (capacity < 6) {
        capacity = length + 6;
        return os::codec_bad;
    }
    // 0x78 means deflate (CM 8) with a 32 KiB window (CINFO 7).
    out[0] = 0x78;
    out[1] = zlib_flags(level);
    uint32_t room;
    int r = deflate_framed(out, capacity, in, length, level, 2, 4, room);
    if (r != os::codec_done) return r;
    // The trailer follows the deflated body directly, and it is the Adler-32 of the uncompressed
    // input, not of the output.
    put_be32(out + 2 + room, checksum::adler32(in, length));
    return os::codec_done;
}

int zlib_decompress(uint8_t* out, uint32_t& capacity, const uint8_t* in_given, uint32_t length) {
    // Two header bytes and four trailer bytes are the least a zlib stream can have.
    if (length < 6) return os::codec_bad;
    auto copy = private_copy(in_given, length);
    if (!copy) return os::codec_no_memory;
    const uint8_t* in = copy.get();
    uint8_t cmf = in[0], flg = in[1];
    // The header must pass the mod-31 check, name deflate, have CINFO below 8 (bit 0x80 clear),
    // and have no preset dictionary (FDICT).
    if ((cmf * 256u + flg) % 31 != 0 || (cmf & 0x0F) != 8 || (cmf & 0x80) || (flg & 0x20)) return os::codec_bad;
    // The deflate body lies between the header and trailer, but the expansion bound is taken from
    // the whole input length.
    int r = inflate_bounded(out, capacity, in + 2, length - 6, max_output(m_zlib, length));
    if (r != os::codec_done) return r;
    // After inflating, capacity holds the produced size, so the Adler-32 covers exactly the output
    // bytes.
    return checksum::adler32(out, capacity) == be32(in + length - 4) ? os::codec_done : os::codec_bad;
}

// ---- gzip container -------------------------------------------------------------------------

int gzip_compress(uint8_t* out, uint32_t& capacity, const uint8_t* in, uint32_t length, int level) {
    // Data that already is a gzip member goes out as it is.
    if (length > 2 && std::memcmp(in, gzip_magic, 3) == 0) {
        // memmove rather than memcpy, because the output may overlap the input.
        if (capacity < length) {
            capacity = length;
            return os::codec_short;
        }
        std::memmove(out, in, length);
        capacity = length;
        return os::codec_done;
    }
    // 18 bytes is the 10-byte header plus the 8-byte trailer.
    if (capacity < 18) {
        capacity = length + 18;
        return os::codec_bad;
    }
    // FLG is zero, so no optional fields follow and the deflate body starts at offset 10.
    const uint8_t header[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, gzip_extra_flags(level), 4};
    std::memcpy(out, header, 10);
    uint32_t room;
    int r = deflate_framed(out, capacity, in, length, level, 10, 8, room);
    if (r != os::codec_done) return r;
    put_le32(out + 10 + room, checksum::crc32(in, length));
    // ISIZE holds the input length, little-endian, after the CRC-32.
    put_le32(out + 14 + room, length);
    return os::codec_done;
}

int gzip_decompress(uint8_t* out, uint32_t& capacity, const uint8_t* in_given, uint32_t length) {
    // A gzip member has at least a 10-byte header and an 8-byte trailer.
    if (length < 18) return os::codec_bad;
    auto copy = private_copy(in_given, length);
    if (!copy) return os::codec_no_memory;
    const uint8_t* in = copy.get();
    uint8_t flg = in[3];
    // Bits 0xE0 of FLG are reserved and must be zero.
    if (std::memcmp(in, gzip_magic, 3) != 0 || (flg & 0xE0)) return os::codec_bad;
    uint32_t pos = 10;
    uint32_t body_end = length - 8;
    if (flg & 0x04) {  // FEXTRA
        // xlen is bounded by length - 12 (10 header bytes plus the two length bytes), so pos stays
        // within the input.
        uint32_t xlen = le16(in + pos);
        if (xlen > length - 12) return os::codec_bad;
        pos += 2 + xlen;
    }
    // FNAME and FCOMMENT are each zero-terminated strings, skipped in that order.
    for (uint8_t field : {uint8_t(0x08), uint8_t(0x10)}) {  // FNAME, FCOMMENT
        if (!(flg & field)) continue;
        while (pos < length && in[pos]) ++pos;
        if (pos >= length) return os::codec_bad;
        ++pos;
    }
    if (flg & 0x02) {  // FHCRC
        if (pos + 2 > length) return os::codec_bad;
        // The header CRC is the low 16 bits of the CRC-32 of every header byte before it.
        if ((checksum::crc32(in, pos) & 0xFFFF) != le16(in + pos)) return os::codec_bad;
        pos += 2;
    }
    // Optional fields running into the trailer leave no body.
    if (pos > body_end) return os::codec_bad;
    uint32_t isize = le32(in + length - 4);
    // A size the body could never expand to is a lie, not a request for memory.
    if (isize > max_output(m_gzip, length)) return os::codec_bad;
    // Reporting ISIZE as the needed size lets a caller with capacity 0 learn the exact output size
    // before decoding.
    if (capacity < isize) {
        capacity = isize;
        return os::codec_short;
    }
    // The stream may give exactly ISIZE bytes: more is as bad as fewer.
    uint32_t produced = capacity;
    int r = inflate_bounded(out, produced, in + pos, body_end - pos, isize);
    // An interrupt is passed on unchanged; any other failure, or a size other than ISIZE, counts
    // as bad data.
    if (r == os::codec_interrupted) return r;
    if (r != os::codec_done || produced != isize) return os::codec_bad;
    // The CRC-32 in the trailer is checked against the produced bytes.
    if (checksum::crc32(out, isize) != le32(in + body_end)) return os::codec_bad;
    capacity = isize;
    return os::codec_done;
}

// ---- raw deflate and Zstandard ------------------------------------------------------------------

int deflate_compress(uint8_t* out, uint32_t& capacity, const uint8_t* in, uint32_t length, int level) {
    // Raw deflate adds no framing, so the platform result and capacity pass through unchanged.
    return os::deflate_raw(out, capacity, in, length, level);
}

int deflate_decompress(uint8_t* out, uint32_t& capacity, const uint8_t* in_given, uint32_t length) {
    auto copy = private_copy(in_given, length);
    if (!copy) return os::codec_no_memory;
    // The private copy lets the input overlap the output buffer while inflating.
    return inflate_bounded(out, capacity, copy.get(), length, max_output(m_deflate, length));
}

int zstd_compress(uint8_t* out, uint32_t& capacity, const uint8_t* in, uint32_t length, int level) {
    return os::zstd_compress(out, capacity, in, length, level);
}

int zstd_decompress(uint8_t* out, uint32_t& capacity, const uint8_t* in_given, uint32_t length) {
    auto copy = private_copy(in_given, length);
    if (!copy) return os::codec_no_memory;
    return os::zstd_decompress(out, capacity, copy.get(), length, max_output(m_zstd, length));
}

int encode(Method method, uint8_t* out, uint32_t& capacity, const uint8_t* in, uint32_t length, int level) {
    switch (method) {
    case m_zlib: return zlib_compress(out, capacity, in, length, level);
    case m_deflate: return deflate_compress(out, capacity, in, length, level);
    case m_gzip: return gzip_compress(out, capacity, in, length, level);
    case m_zstd: return zstd_compress(out, capacity, in, length, level);
    // m_none, or any value outside the four methods, is reported as bad data.
    default: return os::codec_bad;
    }
}

int decode(Method method, uint8_t* out, uint32_t& capacity, const uint8_t* in, uint32_t length) {
    switch (method) {
    case m_zlib: return zlib_decompress(out, capacity, in, length);
    case m_deflate: return deflate_decompress(out, capacity, in, length);
    case m_gzip: return gzip_decompress(out, capacity, in, length);
    case m_zstd: return zstd_decompress(out, capacity, in, length);
    default: return os::codec_bad;
    }
}

}  // namespace kov::compress
