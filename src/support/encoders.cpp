#include "support/encoders.hpp"

#include <cstdio>
#include <cstring>

namespace dp {

namespace {

// Offset in quarter hours between two breakdowns of one moment.
int offset_of(const tm& local, const tm& utc) {
    int days = local.tm_yday - utc.tm_yday;
    if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
    int minutes = (days * 24 + (local.tm_hour - utc.tm_hour)) * 60 + (local.tm_min - utc.tm_min);
    return minutes / 15;
}

}  // namespace

int utc_offset_quarters(time_t moment) {
    tm local{};
    tm utc{};
    localtime_r(&moment, &local);
    gmtime_r(&moment, &utc);
    return offset_of(local, utc);
}

void iso_date7(uint8_t* p, time_t moment) {
    tm local{};
    tm utc{};
    localtime_r(&moment, &local);
    gmtime_r(&moment, &utc);
    p[iso_date::year] = static_cast<uint8_t>(local.tm_year);
    p[iso_date::month] = static_cast<uint8_t>(local.tm_mon + 1);
    p[iso_date::day] = static_cast<uint8_t>(local.tm_mday);
    p[iso_date::hour] = static_cast<uint8_t>(local.tm_hour);
    p[iso_date::minute] = static_cast<uint8_t>(local.tm_min);
    p[iso_date::second] = static_cast<uint8_t>(local.tm_sec);
    p[iso_date::offset] = static_cast<uint8_t>(static_cast<int8_t>(offset_of(local, utc)));
}

void iso_date17(uint8_t* p, time_t moment) {
    tm local{};
    tm utc{};
    localtime_r(&moment, &local);
    gmtime_r(&moment, &utc);
    char digits[96];
    snprintf(digits, sizeof digits, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d00", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    memcpy(p, digits, 16);
    p[16] = static_cast<uint8_t>(static_cast<int8_t>(offset_of(local, utc)));
}

}  // namespace dp
