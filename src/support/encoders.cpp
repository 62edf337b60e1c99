#include "support/encoders.hpp"

#include <cstdio>
#include <cstdlib>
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

// The last conversions of one thread, keyed by the exact moment: the files
// of a tree mostly share their times, and every file converts several (its
// record's date, the Rock Ridge times). A moment's slot is its low bits, so
// moments a few seconds apart do not push each other out.
//
// localtime_r reads the zone setting once and again after tzset(); the
// cache holds the TZ text it was filled under and empties itself when the
// text changes, so a program (or test) that switches zones sees the same
// results as without the cache. A TZ longer than the space kept here is
// not cached.
class local_date_cache {
   public:
    local_date lookup(time_t moment) {
        if (!zone_unchanged()) return local_date_of(moment);
        slot& s = slots_[static_cast<uint64_t>(moment) % SLOTS];
        if (!s.filled || s.moment != moment) {
            s.date = local_date_of(moment);
            s.moment = moment;
            s.filled = true;
        }
        return s.date;
    }

   private:
    static constexpr size_t SLOTS = 64;
    static constexpr size_t ZONE_MAX = 127;
    static constexpr int ZONE_UNSET = -1;     // TZ not in the environment
    static constexpr int ZONE_UNCACHED = -2;  // TZ too long to keep
    static constexpr int ZONE_UNKNOWN = -3;   // nothing cached yet

    struct slot {
        time_t moment;
        local_date date;
        bool filled;
    };

    // Whether the slots may be used under the current TZ; empties them when
    // TZ is not the text they were filled under.
    bool zone_unchanged() {
        const char* zone = getenv("TZ");
        int length = zone ? static_cast<int>(strnlen(zone, ZONE_MAX + 1)) : ZONE_UNSET;
        if (length > static_cast<int>(ZONE_MAX)) length = ZONE_UNCACHED;
        if (length == zone_length_ &&
            (length <= 0 || memcmp(zone, zone_, static_cast<size_t>(length)) == 0))
            return length != ZONE_UNCACHED;
        for (slot& s : slots_) s.filled = false;
        zone_length_ = length;
        if (length > 0) memcpy(zone_, zone, static_cast<size_t>(length));
        return length != ZONE_UNCACHED;
    }

    slot slots_[SLOTS]{};
    char zone_[ZONE_MAX]{};
    int zone_length_ = ZONE_UNKNOWN;
};

// One cache per thread: nothing is shared, so converting on several threads
// needs no lock.
thread_local local_date_cache recent_dates;

}  // namespace

local_date local_date_of(time_t moment) {
    tm local{};
    tm utc{};
    localtime_r(&moment, &local);
    gmtime_r(&moment, &utc);
    return {local.tm_year, local.tm_mon + 1, local.tm_mday,        local.tm_hour,
            local.tm_min,  local.tm_sec,     offset_of(local, utc)};
}

local_date cached_local_date_of(time_t moment) {
    return recent_dates.lookup(moment);
}

void iso_date7(uint8_t* p, time_t moment) {
    local_date d = cached_local_date_of(moment);
    p[iso_date::year] = static_cast<uint8_t>(d.year);
    p[iso_date::month] = static_cast<uint8_t>(d.month);
    p[iso_date::day] = static_cast<uint8_t>(d.day);
    p[iso_date::hour] = static_cast<uint8_t>(d.hour);
    p[iso_date::minute] = static_cast<uint8_t>(d.minute);
    p[iso_date::second] = static_cast<uint8_t>(d.second);
    p[iso_date::offset] = static_cast<uint8_t>(static_cast<int8_t>(d.offset_quarters));
}

void iso_date17(uint8_t* p, time_t moment) {
    local_date d = cached_local_date_of(moment);
    char digits[96];
    snprintf(digits, sizeof digits, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d00", d.year + 1900, d.month,
             d.day, d.hour, d.minute, d.second);
    memcpy(p, digits, 16);
    p[16] = static_cast<uint8_t>(static_cast<int8_t>(d.offset_quarters));
}

}  // namespace dp
