#include "scsi/device_name.hpp"

#include <climits>
#include <cstring>

#include "scsi/scsi_handle.hpp"
#include "support/diagnostics.hpp"

namespace dp {

namespace {

// Device names are cut to this length.
constexpr size_t DEVICE_NAME_MAX = 255;
// The remote transport takes at most this much of the text after "REMOTE...:".
constexpr size_t REMOTE_HOST_PART_MAX = 128;

// The default target of a target part that holds no number.
constexpr int FALLBACK_BUS = 0, FALLBACK_TARGET = 6, FALLBACK_LUN = 0;

// A decimal number with an optional minus sign; `digits` tells whether any
// digit was there. Values beyond int are held at its limits.
long long read_number(const char*& p, bool& digits) {
    // The caller's pointer moves only if a digit was read. After a lone "-" it still points at the
    // minus sign, so the caller's separator check rejects the text.
    bool negative = *p == '-';
    const char* q = negative ? p + 1 : p;
    long long value = 0;
    digits = false;
    while (*q >= '0' && *q <= '9') {
        digits = true;
        // Growth stops once the value reaches INT_MAX, which keeps the long long from overflowing,
        // yet the remaining digits are still consumed. "99999999999" thus yields 2147483647.
        if (value < INT_MAX) value = value * 10 + (*q - '0');
        ++q;
    }
    if (!digits) return 0;  // a lone "-" is no number
    p = q;
    if (value > INT_MAX) value = INT_MAX;
    return negative ? -value : value;
}

bool fail(device_name& r, const std::string& text) {
    r.ok = false;
    r.error = text;
    return false;
}

// "@" or "@,lun": the transport's default target.
bool parse_default_target(device_name& r, const std::string& text) {
    r.bus = r.target = SCSI_TRANSPORT_DEFAULT;
    r.lun = SCSI_TRANSPORT_DEFAULT;
    if (text.size() == 1) return true;
    // Skips "@,", so "@,3" leaves "3". "@," leaves an empty string, which has no digits and is
    // refused.
    std::string lun_text = text.substr(2);
    const char* p = lun_text.c_str();
    bool digits = false;
    long long lun = read_number(p, digits);
    if (!digits || *p != '\0' || lun < 0)
        return fail(r, format_string("Invalid lun specifier '%s'", lun_text.c_str()));
    r.lun = static_cast<int>(lun);
    return true;
}

// One, two or three numbers separated by ",": target; target,lun;
// bus,target,lun. The first number is always followed by ",".
bool parse_target(device_name& r, const std::string& text, const std::string& name) {
    if (text == "@" || text.rfind("@,", 0) == 0) return parse_default_target(r, text);
    long long value[3] = {0, 0, 0};
    int fields = 0, numbers = 0;
    const char* p = text.c_str();
    bool digits = false;
    // A missing number takes up a field with value 0 but is not counted in `numbers`. ",4"
    // therefore has two fields and one number, giving target 0 and unit 4.
    value[fields++] = read_number(p, digits);
    numbers += digits;
    if (*p != ',')
        return fail(r, format_string("Invalid bus or target specifier in '%s'", name.c_str()));
    ++p;
    // A comma at the end opens no further field: "4," stays at one field and means target 4, unit
    // 0.
    if (*p != '\0') {
        value[fields++] = read_number(p, digits);
        numbers += digits;
        if (*p != ',' && *p != '\0')
            return fail(r, format_string("Invalid target or lun specifier in '%s'", name.c_str()));
        if (*p == ',') {
            ++p;
            value[fields++] = read_number(p, digits);
            numbers += digits;
            if (*p != '\0')
                return fail(r, format_string("Invalid lun specifier in '%s'", name.c_str()));
        }
    }
    // Reached by texts made of commas alone, such as "," or ",,". This counts as success with a
    // warning, not as an error.
    if (numbers == 0) {
        r.warning = "WARNING: device not valid, trying to use default target...";
        r.bus = FALLBACK_BUS;
        r.target = FALLBACK_TARGET;
        r.lun = FALLBACK_LUN;
        return true;
    }
    // The meaning of the first number depends on the field count: it is the target with one or two
    // fields and the bus with three.
    long long bus = 0, target = value[0], lun = 0;
    if (fields == 2) lun = value[1];
    if (fields == 3) {
        bus = value[0];
        target = value[1];
        lun = value[2];
    }
    // Stored before the range check because the error text prints them from the record; the casts
    // are lossless since read_number keeps values within int.
    r.bus = static_cast<int>(bus);
    r.target = static_cast<int>(target);
    r.lun = static_cast<int>(lun);
    if (bus < 0 || target < 0 || lun < 0)
        return fail(r, format_string("Invalid value for bus, target or lun (%d,%d,%d)", r.bus,
                                     r.target, r.lun));
    return true;
}

// The host part of a remote name ("[user@]host", as the transport splits
// it): the remote shell gets the user and the host as arguments of their
// own, so neither may read as an option.
bool check_remote_host(device_name& r, const std::string& name) {
    size_t first = name.find(':');
    std::string host_part = name.substr(first + 1, REMOTE_HOST_PART_MAX);
    host_part = host_part.substr(0, host_part.find(':'));
    size_t at = host_part.find('@');
    std::string user = at == std::string::npos ? "" : host_part.substr(0, at);
    std::string host = at == std::string::npos ? host_part : host_part.substr(at + 1);
    if (!user.empty() && user[0] == '-')
        return fail(r, format_string("Remote user name '%s' in '%s' begins with \"-\"",
                                     user.c_str(), name.c_str()));
    if (!host.empty() && host[0] == '-')
        return fail(r, format_string("Remote host name '%s' in '%s' begins with \"-\"",
                                     host.c_str(), name.c_str()));
    return true;
}

}  // namespace

device_name parse_device_name(const std::string& name) {
    device_name r;
    if (name.empty()) return r;
    if (name == "HELP" || name == "help") {
        r.help = true;
        return r;
    }
    std::string examined = name;
    bool device_set = false;
    if (name.rfind("REMOTE", 0) == 0 && name.size() > 6 && (name[6] == ':' || name[6] == '(')) {
        r.device = name.substr(0, DEVICE_NAME_MAX);
        device_set = true;
        if (!check_remote_host(r, r.device)) return r;
        size_t first = name.find(':');
        size_t second = first == std::string::npos ? first : name.find(':', first + 1);
        if (second == std::string::npos) return r;
        examined = name.substr(second + 1);
    }
    std::string target;
    size_t colon = examined.find(':');
    if (colon != std::string::npos) {
        target = examined.substr(colon + 1);
        bool default_target = target == "@" || target.rfind("@,", 0) == 0;
        if (!default_target && target.find(',') == std::string::npos) {
            if (!device_set) r.device = examined.substr(0, DEVICE_NAME_MAX);
            return r;
        }
        if (!device_set)
            r.device = examined.substr(0, colon < DEVICE_NAME_MAX ? colon : DEVICE_NAME_MAX);
    } else if (examined.find(',') != std::string::npos) {
        target = examined;
    } else {
        if (!device_set) r.device = examined.substr(0, DEVICE_NAME_MAX);
        return r;
    }
    parse_target(r, target, name);
    return r;
}

}  // namespace dp
