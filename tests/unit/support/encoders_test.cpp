#include "support/encoders.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

struct zone_guard {
    std::string saved;
    bool had;
    explicit zone_guard(const char* zone) {
        const char* old = getenv("TZ");
        had = old != nullptr;
        if (had) saved = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~zone_guard() {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

time_t utc(int year, int mon, int day, int hour, int min, int sec) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return timegm(&t);
}

TEST(Encoders, NumericForms) {
    uint8_t b[8] = {};
    dp::set_both32(b, 0x12345678);
    EXPECT_EQ(bytes(b, b + 8), (bytes{0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(dp::get_both32(b), 0x12345678u);
    EXPECT_EQ(dp::get_be32(b + 4), 0x12345678u);
    dp::set_both16(b, 0x0102);
    EXPECT_EQ(bytes(b, b + 4), (bytes{0x02, 0x01, 0x01, 0x02}));
    dp::set_le16(b, 0xabcd);
    EXPECT_EQ(dp::get_le16(b), 0xabcdu);
    dp::set_be16(b, 0xabcd);
    EXPECT_EQ(b[0], 0xab);
    // Only the low bits are stored.
    dp::set_le16(b, 0x12345);
    EXPECT_EQ(dp::get_le16(b), 0x2345u);
}

TEST(Encoders, DatesInUtc) {
    zone_guard zone("UTC");
    uint8_t d7[7];
    dp::iso_date7(d7, utc(2004, 1, 7, 12, 34, 56));
    EXPECT_EQ(bytes(d7, d7 + 7), (bytes{104, 1, 7, 12, 34, 56, 0}));
    uint8_t d17[17];
    dp::iso_date17(d17, utc(2004, 1, 7, 12, 34, 56));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d17), 16), "2004010712345600");
    EXPECT_EQ(d17[16], 0);
}

struct zone_case {
    const char* zone;
    int year, mon, day, hour, min;  // UTC moment
    int offset;                     // expected, in quarter hours
};

TEST(Encoders, UtcOffsetAcrossZonesAndYearBoundary) {
    const zone_case cases[] = {
        {"CET-1", 2003, 12, 31, 23, 30, 4},   // local is 1 January 00:30
        {"EST5", 2004, 1, 1, 2, 0, -20},      // local is 31 December 21:00
        {"IST-5:30", 2004, 6, 1, 12, 0, 22},  // half-hour zone
        {"NPT-5:45", 2004, 12, 31, 20, 0, 23}, {"UTC", 2004, 6, 1, 12, 0, 0},
        {"XXX+1", 2004, 6, 1, 0, 30, -4},  // one hour west, day before
    };
    for (const zone_case& c : cases) {
        zone_guard zone(c.zone);
        time_t t = utc(c.year, c.mon, c.day, c.hour, c.min, 0);
        uint8_t d7[7];
        uint8_t d17[17];
        dp::iso_date7(d7, t);
        dp::iso_date17(d17, t);
        EXPECT_EQ(static_cast<int8_t>(d7[6]), c.offset) << c.zone;
        EXPECT_EQ(static_cast<int8_t>(d17[16]), c.offset) << c.zone;
    }
}

TEST(Encoders, LocalDigitsFollowZone) {
    zone_guard zone("CET-1");
    uint8_t d17[17];
    dp::iso_date17(d17, utc(2003, 12, 31, 23, 30, 5));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d17), 16), "2004010100300500");
    uint8_t d7[7];
    dp::iso_date7(d7, utc(2003, 12, 31, 23, 30, 5));
    EXPECT_EQ(bytes(d7, d7 + 7), (bytes{104, 1, 1, 0, 30, 5, 4}));
}

bool operator==(const dp::local_date& a, const dp::local_date& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.offset_quarters == b.offset_quarters;
}

std::string shown(const dp::local_date& d) {
    char text[80];
    snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d offset %d", d.year + 1900, d.month,
             d.day, d.hour, d.minute, d.second, d.offset_quarters);
    return text;
}

bool zone_installed(const std::string& zone) {
    const char* dir = getenv("TZDIR");
    std::string path = std::string(dir ? dir : "/usr/share/zoneinfo") + "/" + zone;
    return access(path.c_str(), R_OK) == 0;
}

// The cached conversion of `moment`, asked for in an order that fills,
// hits and evicts the cache's slots, against the C library's.
void expect_cached_equal(time_t moment, const char* zone) {
    for (time_t t : {moment, moment + 64, moment, moment - 1, moment, moment + 1}) {
        dp::local_date want = dp::local_date_of(t);
        dp::local_date got = dp::cached_local_date_of(t);
        ASSERT_TRUE(got == want) << zone << " at " << static_cast<long long>(t) << ": "
                                 << shown(got) << " instead of " << shown(want);
    }
}

// Zones whose offset changes: daylight saving (Berlin), a half-hour change
// (Lord Howe), offsets with odd seconds before standard time (Berlin
// +0:53:28 until 1893, Amsterdam +0:19:32 until 1937, Monrovia -0:44:30
// until 1972), quarter-hour zones (Kathmandu, Chatham), a zone west of
// UTC (St. John's, -3:30) and a rule-only TZ text.
const char* const CHANGING_ZONES[] = {
    "Europe/Berlin",  "Australia/Lord_Howe", "Europe/Amsterdam", "Africa/Monrovia",
    "Asia/Kathmandu", "Pacific/Chatham",     "America/St_Johns", "CET-1CEST,M3.5.0,M10.5.0/3",
};

// Local time minus UTC at `moment`, in seconds.
long long gmt_offset(time_t moment) {
    tm local{};
    localtime_r(&moment, &local);
    return static_cast<long long>(timegm(&local)) - moment;
}

TEST(Encoders, CachedDatesEqualTheLibrarysAcrossOffsetChanges) {
    int zones = 0;
    for (const char* zone : CHANGING_ZONES) {
        bool rule_text = std::string(zone).find(',') != std::string::npos;
        if (!rule_text && !zone_installed(zone)) continue;
        ++zones;
        zone_guard guard(zone);
        // Daily through two stretches, and every second around each change
        // of the offset (found by halving the day it falls in).
        for (auto [from, to] : {std::pair{utc(1880, 1, 1, 0, 0, 0), utc(1975, 1, 1, 0, 0, 0)},
                                std::pair{utc(2020, 1, 1, 0, 0, 0), utc(2030, 1, 1, 0, 0, 0)}}) {
            constexpr time_t DAY = 24 * 3600;
            for (time_t t = from; t < to; t += DAY) {
                expect_cached_equal(t, zone);
                long long offset = gmt_offset(t);
                if (gmt_offset(t + DAY) == offset) continue;
                time_t same = t;
                time_t changed = t + DAY;
                while (changed - same > 1) {
                    time_t mid = same + (changed - same) / 2;
                    (gmt_offset(mid) == offset ? same : changed) = mid;
                }
                for (time_t s = changed - 100; s <= changed + 100; ++s)
                    expect_cached_equal(s, zone);
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
    if (zones == 0) GTEST_SKIP() << "no time zone data installed";
}

TEST(Encoders, CachedDatesFollowAChangeOfZone) {
    // One moment converted again and again while TZ changes: each zone's
    // own result, never one left from the zone before.
    const time_t moment = utc(2026, 3, 29, 1, 30, 0);
    const char* zones[] = {"UTC",      "CET-1CEST,M3.5.0,M10.5.0/3", "EST5", "",
                           "NPT-5:45", "CET-1CEST,M3.5.0,M10.5.0/3"};
    for (const char* zone : zones) {
        zone_guard guard(zone);
        dp::local_date want = dp::local_date_of(moment);
        EXPECT_TRUE(dp::cached_local_date_of(moment) == want) << "TZ=" << zone;
    }
    // A TZ too long to be kept is converted every time.
    std::string long_zone = "CET-1CEST,M3.5.0,M10.5.0/3" + std::string(200, ' ');
    zone_guard guard(long_zone.c_str());
    EXPECT_TRUE(dp::cached_local_date_of(moment) == dp::local_date_of(moment));
}

}  // namespace
