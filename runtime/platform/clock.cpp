// Time of day, dates with the local zone, sleeping and a monotonic clock.
#include "runtime/platform/os.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace kov::os {

double get_time(bool precise) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm utc{};
    gmtime_r(&ts.tv_sec, &utc);
    double seconds = utc.tm_hour * 3600.0 + utc.tm_min * 60.0 + utc.tm_sec;
    if (!precise) return seconds;
    return seconds + static_cast<double>(ts.tv_nsec) / 1e9;
}

int32_t date_zone(long offset_seconds) {
    // A date holds its zone in whole quarter hours, at most 15:45 either way (four bits of
    // hours). An offset it cannot hold (UTC+20, a zone of 0:20, a mean time of old) takes the
    // nearest one it can, and the local time is made from the UTC clock and that zone: the
    // zone shown is then off by the difference, but the date names the right instant. Cut to
    // its bits, the zone would leave the local clock's hours under a zone that does not match
    // them, and every date read would name another instant.
    constexpr long most = 15 * 3600 + 45 * 60;
    long quarters = std::lround(static_cast<double>(offset_seconds) / 900.0);
    long zone = quarters * 900;
    if (zone > most) zone = most;
    if (zone < -most) zone = -most;
    return static_cast<int32_t>(zone / 60);
}

uint32_t pack_zone(long offset_minutes) {
    // Hours and quarter hours are stored as magnitudes under the sign bit, so that an
    // offset of less than an hour keeps its sign (-0:30 is not +0:30).
    long zone = date_zone(offset_minutes * 60);
    bool negative = zone < 0;
    long magnitude = negative ? -zone : zone;
    uint32_t hours = static_cast<uint32_t>(magnitude / 60);
    uint32_t quarters = static_cast<uint32_t>((magnitude % 60) / 15);
    return (negative ? 0x40u : 0u) | hours << 2 | quarters;
}

namespace {
// The calendar fields of an instant in the local zone as a date can hold it, and that zone in
// minutes east of UTC.
int32_t local_fields(time_t instant, tm& fields) {
    tm local{};
    localtime_r(&instant, &local);
    int32_t zone = date_zone(local.tm_gmtoff);
    time_t shifted = instant + static_cast<time_t>(zone) * 60;
    gmtime_r(&shifted, &fields);
    return zone;
}
}  // namespace

uint32_t get_date(bool utc) {
    time_t now = time(nullptr);
    tm t{};
    uint32_t zone = 0;
    if (utc) gmtime_r(&now, &t);
    else zone = pack_zone(local_fields(now, t));
    uint32_t year = static_cast<uint32_t>(t.tm_year + 1900);
    uint32_t month = static_cast<uint32_t>(t.tm_mon + 1);
    uint32_t day = static_cast<uint32_t>(t.tm_mday);
    return year << 17 | month << 12 | day << 7 | zone;
}

ClockReading read_clock(bool utc, bool precise) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    int32_t zone = 0;
    if (utc) gmtime_r(&ts.tv_sec, &t);
    else zone = local_fields(ts.tv_sec, t);
    double seconds = t.tm_hour * 3600.0 + t.tm_min * 60.0 + t.tm_sec;
    if (precise) seconds += static_cast<double>(ts.tv_nsec) / 1e9;
    return ClockReading{t.tm_year + 1900, static_cast<uint32_t>(t.tm_mon + 1), static_cast<uint32_t>(t.tm_mday), seconds,
                        zone};
}

void sleep(double seconds) {
    // Anything below a millisecond (NaN included) sleeps one; a day is the longest sleep,
    // so that no duration overflows the conversion.
    constexpr double longest = 86400.0;
    double ms = seconds * 1000.0;
    if (!(ms >= 1.0)) ms = 1.0;
    if (ms > longest * 1000.0) ms = longest * 1000.0;
    long long whole_ms = static_cast<long long>(ms);
    // Ctrl+C may be delivered to another thread than the sleeping one, so the sleep goes in
    // slices of at most 50 ms towards a fixed end and stops once the interrupt flag is up.
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += static_cast<time_t>(whole_ms / 1000);
    end.tv_nsec += static_cast<long>(whole_ms % 1000) * 1000000L;
    if (end.tv_nsec >= 1000000000L) {
        end.tv_nsec -= 1000000000L;
        ++end.tv_sec;
    }
    while (!interrupt_flag) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec)) break;
        timespec slice = now;
        slice.tv_nsec += 50000000L;
        if (slice.tv_nsec >= 1000000000L) {
            slice.tv_nsec -= 1000000000L;
            ++slice.tv_sec;
        }
        if (slice.tv_sec > end.tv_sec || (slice.tv_sec == end.tv_sec && slice.tv_nsec > end.tv_nsec)) slice = end;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &slice, nullptr);
    }
}

int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace kov::os
