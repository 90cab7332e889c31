// The platform layer: zone packing, dates, sleeping, environment, current directory, the PNG
// decoder's guard against chunk claims, Ctrl+C in endless reads and expanding decoders, the
// pending replacement file the ending signals remove.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "runtime/platform/compression.h"
#include "runtime/platform/files.h"
#include "runtime/platform/images.h"
#include "runtime/platform/os.h"

using namespace kov;

TEST(Os, ZoneOffsetsKeepTheirSign) {
    struct Row {
        long minutes;
        uint32_t bits;
    } rows[] = {
        {330, 5u << 2 | 2},            // +5:30
        {-180, 0x40 | 3u << 2},        // -3:00
        {-30, 0x40 | 2},               // -0:30 stays negative
        {-195, 0x40 | 3u << 2 | 1},    // -3:15
        {0, 0},
        {765, 12u << 2 | 3},           // +12:45
    };
    for (auto r : rows) EXPECT_EQ(os::pack_zone(r.minutes), r.bits) << r.minutes;
}

// An offset a date cannot hold takes the nearest zone it can: whole quarter hours, at most
// 15:45 either way (its hours are four bits).
TEST(Os, ZonesADateCannotHoldTakeTheNearest) {
    struct Row {
        long seconds;
        int32_t minutes;
        uint32_t bits;
    } rows[] = {
        {20 * 3600, 945, 15u << 2 | 3},            // UTC+20
        {-24 * 3600, -945, 0x40 | 15u << 2 | 3},   // UTC-24
        {16 * 3600, 945, 15u << 2 | 3},            // UTC+16: not 0:00
        {-20 * 60, -15, 0x40 | 1},                 // -0:20
        {7 * 60, 0, 0},                            // +0:07
        {8 * 60, 15, 1},                           // +0:08
        {19 * 60 + 32, 15, 1},                     // +0:19:32, a mean time of old
        {5 * 3600 + 45 * 60, 345, 5u << 2 | 3},    // +5:45 fits
        {14 * 3600, 840, 14u << 2},                // +14 fits
    };
    for (auto r : rows) {
        EXPECT_EQ(os::date_zone(r.seconds), r.minutes) << r.seconds;
        EXPECT_EQ(os::pack_zone(r.seconds / 60), r.bits) << r.seconds;
    }
}

TEST(Os, DateAndTime) {
    uint32_t d = os::get_date(true);
    EXPECT_GE(d >> 17, 2024u);
    uint32_t month = (d >> 12) & 15, day = (d >> 7) & 31;
    EXPECT_TRUE(month >= 1 && month <= 12);
    EXPECT_TRUE(day >= 1 && day <= 31);
    EXPECT_EQ(d & 0x7F, 0u);
    double t = os::get_time(false);
    EXPECT_TRUE(t >= 0 && t < 86400 && t == std::floor(t));
    double a = os::get_time(true);
    os::sleep(0.002);
    double b = os::get_time(true);
    EXPECT_NE(a, b);
}

TEST(Os, SleepClampsOddDurations) {
    int64_t t0 = os::monotonic_ns();
    os::sleep(std::nan(""));   // one millisecond, not forever
    os::sleep(-5);
    os::sleep(0.0001);
    int64_t t1 = os::monotonic_ns();
    EXPECT_GE(t1 - t0, 3'000'000);
    EXPECT_LT(t1 - t0, 2'000'000'000);
}

TEST(Os, EnvironmentAndDirectory) {
    char buf[8];
    EXPECT_TRUE(os::set_env("KOV_TEST_VAR", "a-long-value"));
    EXPECT_EQ(os::get_env("KOV_TEST_VAR", buf, sizeof buf), 12);
    EXPECT_STREQ(buf, "a-long-");  // cut to fit, still terminated
    EXPECT_TRUE(os::set_env("KOV_TEST_VAR", nullptr));
    EXPECT_EQ(os::get_env("KOV_TEST_VAR", buf, sizeof buf), -1);
    EXPECT_FALSE(os::set_env("A=B", "x"));

    char dir[4096];
    long n = os::get_current_dir(dir, sizeof dir);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(dir).size(), static_cast<std::size_t>(n));
    EXPECT_TRUE(os::set_current_dir("/"));
    char root[8];
    EXPECT_EQ(os::get_current_dir(root, sizeof root), 1);
    EXPECT_TRUE(os::set_current_dir(dir));
}

// A PNG chunk claiming far more bytes than the file holds is refused without the library first
// taking memory of the size claimed (a text chunk claiming 1.2 GB in a small file took as much,
// zeroed, and seconds). Each row's chunk type follows a valid header; the peak resident set
// must not grow by the claim.
TEST(Os, PngChunkClaimsTakeNoMemory) {
    const uint8_t head[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a,  // signature
                            0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,  // IHDR: 5x3, RGBA 8
                            0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x08, 0x06,
                            0x00, 0x00, 0x00, 0x5b, 0x36, 0xc5, 0xf8};
    for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP", "eXIf", "sPLT", "ruSt"}) {
        std::vector<uint8_t> png(std::begin(head), std::end(head));
        const uint8_t claim[] = {0x48, 0x00, 0x00, 0x25};  // 1.2 GB
        png.insert(png.end(), std::begin(claim), std::end(claim));
        png.insert(png.end(), type, type + 4);
        for (char c : std::string("date:create\0" "2026", 16)) png.push_back(static_cast<uint8_t>(c));
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        os::DecodedImage out;
        os::ImageStatus status = os::decode_png(png.data(), png.size(), uint64_t(1) << 30, out);
        if (status == os::ImageStatus::no_library) GTEST_SKIP() << "libpng is not installed";
        getrusage(RUSAGE_SELF, &after);
        EXPECT_EQ(status, os::ImageStatus::bad_data) << type;
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << type << ": peak KiB grew";
    }
}

// Ctrl+C (the interrupt flag) stops what no signal breaks into: a read of a device that never
// runs dry, whose every read is answered at once, a decoder writing out a small input's
// gigabytes, and deflate taking in a large input. Each looks for the flag between its chunks
// and gives up at once, saying why; with the flag down the same calls finish.
TEST(Os, EndlessReadsAndCodecsStopOnCtrlC) {
    struct Flag {
        ~Flag() { os::interrupt_flag = 0; }
    } lower;
    int fd = os::files::open("/dev/zero", os::files::for_read);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> got;
    os::interrupt_flag = 1;
    EXPECT_FALSE(os::files::read_rest(fd, got, uint64_t(1) << 40));
    EXPECT_TRUE(os::files::interrupted());
    EXPECT_TRUE(got.empty());
    os::interrupt_flag = 0;
    EXPECT_TRUE(os::files::read_rest(fd, got, 100000));
    EXPECT_EQ(got.size(), 100000u);
    os::files::close(fd);

    // Zeros, deflated and as a Zstandard frame declaring more than a decoder writes at a call.
    std::vector<uint8_t> zeros(16u << 20), packed(1u << 20), out(zeros.size());
    for (bool zstd : {false, true}) {
        uint32_t room = static_cast<uint32_t>(packed.size());
        int r = zstd ? os::zstd_compress(packed.data(), room, zeros.data(), uint32_t(zeros.size()), 3)
                     : os::deflate_raw(packed.data(), room, zeros.data(), uint32_t(zeros.size()), 6);
        if (r == os::codec_bad) GTEST_SKIP() << "the compression library is not installed";
        ASSERT_EQ(r, os::codec_done);
        if (!zstd) {
            uint32_t again = static_cast<uint32_t>(packed.size());
            os::interrupt_flag = 1;
            EXPECT_EQ(os::deflate_raw(packed.data(), again, zeros.data(), uint32_t(zeros.size()), 6),
                      os::codec_interrupted);
            os::interrupt_flag = 0;
        }
        auto decode = [&](uint32_t& capacity) {
            return zstd ? os::zstd_decompress(out.data(), capacity, packed.data(), room, zeros.size())
                        : os::inflate_raw(out.data(), capacity, packed.data(), room, zeros.size());
        };
        uint32_t capacity = static_cast<uint32_t>(out.size());
        os::interrupt_flag = 1;
        EXPECT_EQ(decode(capacity), os::codec_interrupted) << zstd;
        os::interrupt_flag = 0;
        capacity = static_cast<uint32_t>(out.size());
        EXPECT_EQ(decode(capacity), os::codec_done) << zstd;
        EXPECT_EQ(capacity, zeros.size()) << zstd;
    }
}

// A signal that ends the process while a whole-file write fills its replacement file removes
// that file, whose write's own clean-up never runs then: SIGTERM and SIGHUP, which end the
// process as they would, and a second Ctrl+C within the second, which ends it quietly. A
// replacement that was renamed (the pending name cleared) is no longer touched.
TEST(Os, EndingSignalsRemoveThePendingFile) {
    std::string path = ::testing::TempDir() + "kov-pending-file";
    auto make = [&] {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) ::close(fd);
    };
    auto end_with = [&](int first, int second, bool pending) {
        for (int sig : {SIGINT, SIGHUP, SIGTERM}) std::signal(sig, SIG_DFL);
        os::install_interrupt_handlers();
        make();
        os::set_pending_file(pending ? path.c_str() : nullptr);
        std::raise(first);
        if (second) std::raise(second);
        std::_Exit(7);
    };
    auto there = [&] { return ::access(path.c_str(), F_OK) == 0; };
    EXPECT_EXIT(end_with(SIGTERM, 0, true), ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_FALSE(there()) << "SIGTERM";
    EXPECT_EXIT(end_with(SIGHUP, 0, true), ::testing::KilledBySignal(SIGHUP), "");
    EXPECT_FALSE(there()) << "SIGHUP";
    EXPECT_EXIT(end_with(SIGINT, SIGINT, true), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(there()) << "a second Ctrl+C";
    EXPECT_EXIT(end_with(SIGTERM, 0, false), ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_TRUE(there()) << "a file no longer pending";
    ::unlink(path.c_str());
}
