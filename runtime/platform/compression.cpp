// Raw deflate through zlib and Zstandard frames through libzstd, wrapped to the codec contract
// of compression.h.
//
// Both libraries are opened on first use, not linked: loading them would cost every start-up
// about 330,000 instructions of symbol relocation, which a program that never compresses
// should not pay. The functions are typed from the libraries' own headers. When a library
// cannot be opened, its routines answer bad data (2).
#include "runtime/platform/compression.h"
#include "runtime/platform/os.h"
#include "runtime/platform/shared_library.h"

#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace kov::os {

namespace {

#define KOV_ZLIB_FUNCTIONS(X) \
    X(deflateInit2_) X(deflateBound) X(deflate) X(deflateEnd) X(inflateInit2_) X(inflate) X(inflateEnd)
#define KOV_ZSTD_FUNCTIONS(X)                                                                         \
    X(ZSTD_compressBound) X(ZSTD_isError) X(ZSTD_getFrameContentSize)                                \
    X(ZSTD_findFrameCompressedSize) X(ZSTD_decompress) X(ZSTD_createDCtx) X(ZSTD_freeDCtx)          \
    X(ZSTD_decompressStream) X(ZSTD_createCCtx) X(ZSTD_freeCCtx) X(ZSTD_CCtx_setParameter)          \
    X(ZSTD_CCtx_setPledgedSrcSize) X(ZSTD_compressStream2) X(ZSTD_getErrorCode)

namespace zlib_library {
KOV_LAZY_LIBRARY("libz.so.1", KOV_ZLIB_FUNCTIONS)
}
namespace zstd_library {
KOV_LAZY_LIBRARY("libzstd.so.1", KOV_ZSTD_FUNCTIONS)
}
using Zlib = zlib_library::Library;
using Zstd = zstd_library::Library;
// The libraries' functions, or null when one cannot be opened or lacks one (asked once).
const Zlib* zlib() { return zlib_library::library(); }
const Zstd* zstd() { return zstd_library::library(); }

constexpr std::size_t scratch_size = 64 * 1024;
// The decoders write at most this much at a call into the library, and deflate takes at most
// this much input at a call; both look for Ctrl+C between calls: a small input may expand to
// gigabytes, and a large one takes seconds to deflate.
constexpr std::size_t codec_chunk = 4u << 20;
// Zstandard's high levels take over a second a megabyte: its encoder takes smaller chunks.
constexpr std::size_t zstd_chunk = 1u << 20;

// Compression writes straight into the output when it has room for the worst case; otherwise
// into a scratch buffer of that size, so that the size needed can be told. The encoder gives
// codec_done, or what stopped it.
template <class Encode>
int encode_via_scratch(uint8_t* out, uint32_t& capacity, std::size_t bound, Encode encode) {
    if (capacity >= bound) {
        std::size_t produced = 0;
        if (int r = encode(out, bound, produced); r != codec_done) return r;
        capacity = static_cast<uint32_t>(produced);
        return codec_done;
    }
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[bound ? bound : 1]);
    if (!scratch) return codec_no_memory;
    std::size_t produced = 0;
    if (int r = encode(scratch.get(), bound, produced); r != codec_done) return r;
    if (produced > 0xFFFFFFFFu) return codec_bad;
    bool fits = produced <= capacity;
    if (fits && produced) std::memcpy(out, scratch.get(), produced);
    capacity = static_cast<uint32_t>(produced);
    return fits ? codec_done : codec_short;
}

// The sum of the sizes the frames declare, ZSTD_CONTENTSIZE_UNKNOWN when one declares none,
// ZSTD_CONTENTSIZE_ERROR when the frames do not tile the input.
unsigned long long declared_size(const Zstd* zs, const uint8_t* in, std::size_t length) {
    unsigned long long total = 0;
    std::size_t pos = 0;
    while (pos < length) {
        unsigned long long size = zs->ZSTD_getFrameContentSize(in + pos, length - pos);
        if (size == ZSTD_CONTENTSIZE_ERROR) return size;
        std::size_t frame = zs->ZSTD_findFrameCompressedSize(in + pos, length - pos);
        if (zs->ZSTD_isError(frame) || frame == 0) return ZSTD_CONTENTSIZE_ERROR;
        if (size == ZSTD_CONTENTSIZE_UNKNOWN || total == ZSTD_CONTENTSIZE_UNKNOWN) total = ZSTD_CONTENTSIZE_UNKNOWN;
        else if (size > (1ull << 62) - total) return ZSTD_CONTENTSIZE_ERROR;
        else total += size;
        pos += frame;
    }
    return total;
}

}  // namespace

int deflate_raw(uint8_t* out, uint32_t& capacity, const uint8_t* in, uint32_t length, int level) {
    const Zlib* zl = zlib();
    if (!zl) return codec_bad;
    z_stream z{};
    if (int r = zl->deflateInit2_(&z, level < 0 ? Z_DEFAULT_COMPRESSION : level, Z_DEFLATED, -15, 8,
                                  Z_DEFAULT_STRATEGY, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
        r != Z_OK)
        return r == Z_MEM_ERROR ? codec_no_memory : codec_bad;
    std::size_t bound = zl->deflateBound(&z, length);
    int result = encode_via_scratch(out, capacity, bound, [&](uint8_t* to, std::size_t room, std::size_t& produced) {
        z.next_out = to;
        z.avail_out = static_cast<uInt>(room);
        // The input goes in by chunks, Ctrl+C looked for between them (a large input takes
        // seconds). With room for the worst case each chunk is taken whole, and the stream is
        // the same as from one call.
        const uint8_t* next = in;
        uint32_t left = length;
        for (;;) {
            if (interrupt_flag) return int(codec_interrupted);
            uint32_t step = static_cast<uint32_t>(std::min<std::size_t>(left, codec_chunk));
            z.next_in = const_cast<Bytef*>(next);
            z.avail_in = step;
            next += step;
            left -= step;
            int r = zl->deflate(&z, left ? Z_NO_FLUSH : Z_FINISH);
            if (!left) {
                produced = z.total_out;
                return r == Z_STREAM_END ? int(codec_done) : int(codec_bad);
            }
            if (r != Z_OK || z.avail_in) return int(codec_bad);
        }
    });
    zl->deflateEnd(&z);
    return result;
}

int inflate_raw(uint8_t* out, uint32_t& capacity, const uint8_t* in, uint32_t length, uint64_t limit) {
    const Zlib* zl = zlib();
    if (!zl) return codec_bad;
    z_stream z{};
    if (int r = zl->inflateInit2_(&z, -15, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))); r != Z_OK)
        return r == Z_MEM_ERROR ? codec_no_memory : codec_bad;
    // Output past the capacity goes to the scratch buffer, only to be counted.
    std::unique_ptr<uint8_t[]> scratch;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = length;
    uint64_t total = 0;
    int result = codec_bad;
    for (;;) {
        if (interrupt_flag) {
            result = codec_interrupted;
            break;
        }
        if (total < capacity) {
            z.next_out = out + total;
            z.avail_out = static_cast<uInt>(std::min<uint64_t>(capacity - total, codec_chunk));
        } else {
            if (!scratch) scratch.reset(new (std::nothrow) uint8_t[scratch_size]);
            if (!scratch) {
                result = codec_no_memory;
                break;
            }
            z.next_out = scratch.get();
            z.avail_out = scratch_size;
        }
        uInt room = z.avail_out;
        int r = zl->inflate(&z, Z_NO_FLUSH);
        total += room - z.avail_out;
        if (r == Z_MEM_ERROR) {
            result = codec_no_memory;
            break;
        }
        if (total > limit) break;
        if (r == Z_STREAM_END) {
            result = total > capacity ? codec_short : codec_done;
            capacity = static_cast<uint32_t>(total);
            break;
        }
        // With room to write, a stall means the input ended before the stream did.
        if (r != Z_OK || (room == z.avail_out && z.avail_in == 0)) break;
    }
    zl->inflateEnd(&z);
    return result;
}

int zstd_compress(uint8_t* out, uint32_t& capacity, const uint8_t* in, uint32_t length, int level) {
    const Zstd* zs = zstd();
    if (!zs) return codec_bad;
    std::size_t bound = zs->ZSTD_compressBound(length);
    if (zs->ZSTD_isError(bound)) return codec_bad;
    ZSTD_CCtx* cctx = zs->ZSTD_createCCtx();
    if (!cctx) return codec_no_memory;
    // The input goes in by chunks, Ctrl+C looked for between them. The frame declares the
    // whole size, as from one call.
    int result = encode_via_scratch(out, capacity, bound, [&](uint8_t* to, std::size_t room, std::size_t& produced) {
        // Each frame carries the XXH64 checksum of its content, so that a damaged byte that
        // still decodes is refused rather than given back as other data.
        if (zs->ZSTD_isError(zs->ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level < 0 ? 0 : level)) ||
            zs->ZSTD_isError(zs->ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1)) ||
            zs->ZSTD_isError(zs->ZSTD_CCtx_setPledgedSrcSize(cctx, length)))
            return int(codec_bad);
        ZSTD_outBuffer output{to, room, 0};
        std::size_t pos = 0;
        for (;;) {
            if (interrupt_flag) return int(codec_interrupted);
            std::size_t step = std::min<std::size_t>(length - pos, zstd_chunk);
            bool last = pos + step == length;
            ZSTD_inBuffer input{in + pos, step, 0};
            std::size_t r = zs->ZSTD_compressStream2(cctx, &output, &input, last ? ZSTD_e_end : ZSTD_e_continue);
            if (zs->ZSTD_isError(r)) return int(codec_bad);
            // With room for the worst case every chunk is taken whole and the end flushed at once.
            if (input.pos != step || (last && r != 0)) return int(codec_bad);
            pos += step;
            if (last) break;
        }
        produced = output.pos;
        return int(codec_done);
    });
    zs->ZSTD_freeCCtx(cctx);
    return result;
}

int zstd_decompress(uint8_t* out, uint32_t& capacity, const uint8_t* in, uint32_t length, uint64_t limit) {
    if (length == 0) return codec_bad;  // not even a frame header
    const Zstd* zs = zstd();
    if (!zs) return codec_bad;
    unsigned long long declared = declared_size(zs, in, length);
    if (declared == ZSTD_CONTENTSIZE_ERROR) return codec_bad;
    bool sized = declared != ZSTD_CONTENTSIZE_UNKNOWN;
    if (sized) {
        // Every frame declares its size: it is checked against the limit before anything is
        // decoded, and the library checks that each frame gives exactly what it declared.
        if (declared > limit) return codec_bad;
        if (declared > capacity) {
            capacity = static_cast<uint32_t>(declared);
            return codec_short;
        }
        if (declared <= codec_chunk) {
            std::size_t n = zs->ZSTD_decompress(out, capacity, in, length);
            if (zs->ZSTD_isError(n) || n != declared) return codec_bad;
            capacity = static_cast<uint32_t>(n);
            return codec_done;
        }
    }
    // Frames without a declared size, or declaring much, are decoded as a stream, counting what
    // goes past the capacity as inflate_raw does.
    ZSTD_DCtx* dctx = zs->ZSTD_createDCtx();
    if (!dctx) return codec_no_memory;
    std::unique_ptr<uint8_t[]> scratch;
    ZSTD_inBuffer input{in, length, 0};
    uint64_t total = 0;
    std::size_t pending = 1;  // non-zero while a frame is unfinished
    int result = codec_bad;
    for (;;) {
        if (interrupt_flag) {
            result = codec_interrupted;
            break;
        }
        ZSTD_outBuffer output;
        if (total < capacity) {
            output = {out + total, std::min<std::size_t>(capacity - total, codec_chunk), 0};
        } else {
            if (!scratch) scratch.reset(new (std::nothrow) uint8_t[scratch_size]);
            if (!scratch) {
                result = codec_no_memory;
                break;
            }
            output = {scratch.get(), scratch_size, 0};
        }
        std::size_t in_before = input.pos;
        pending = zs->ZSTD_decompressStream(dctx, &output, &input);
        if (zs->ZSTD_isError(pending)) {
            // The frame's window is taken at its first block: memory, not the data, may fail.
            if (zs->ZSTD_getErrorCode(pending) == ZSTD_error_memory_allocation) result = codec_no_memory;
            break;
        }
        total += output.pos;
        if (total > limit) break;
        if (input.pos == input.size && pending == 0) {
            if (sized && total != declared) break;
            result = total > capacity ? codec_short : codec_done;
            capacity = static_cast<uint32_t>(total);
            break;
        }
        // No progress with room left: the input ended inside a frame.
        if (output.pos == 0 && input.pos == in_before) break;
    }
    zs->ZSTD_freeDCtx(dctx);
    return result;
}

}  // namespace kov::os
