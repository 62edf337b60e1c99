#include "support/encoders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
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

}  // namespace
