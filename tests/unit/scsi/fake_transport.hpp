// A transport whose answers a test scripts: each send takes the next
// canned outcome and records the CDB it was given.
#pragma once

#include <cstring>
#include <deque>
#include <vector>

#include "scsi/scsi_handle.hpp"

namespace dp::test {

// The defaults describe a command that went well: send returns 0, good status, no sense, nothing
// left over. A test fills in just the fields it cares about.
struct canned_outcome {
    int result = 0;  // what send returns
    int send_errno = 0;
    int error_class = 0;
    uint8_t status = 0;
    std::vector<uint8_t> sense = {};
    int resid = 0;
    std::vector<uint8_t> data = {};  // copied to the command's buffer
};

// Put it into a handle's transport, fill outcomes in the order the commands will be sent, then run
// the code under test. Entry i of cdbs and of flags belongs to the same send.
class fake_transport final : public scsi_transport {
   public:
    std::deque<canned_outcome> outcomes;
    canned_outcome otherwise;  // once the script is used up
    std::vector<std::vector<uint8_t>> cdbs;
    std::vector<int> flags;

    int send(scsi_handle& h) override {
        scsi_command& c = h.command;
        // Copied byte by byte, because the handle's command is reused and the next one would
        // overwrite it.
        cdbs.emplace_back(c.cdb, c.cdb + c.cdb_length);
        flags.push_back(c.flags);
        // An exhausted script is no error: this outcome then answers any number of further sends.
        canned_outcome o = otherwise;
        if (!outcomes.empty()) {
            o = outcomes.front();
            outcomes.pop_front();
        }
        c.error_class = o.error_class;
        c.status[0] = o.status;
        // The canned sense has to fit the command's sense array, as its full size is both reported
        // and copied.
        c.sense_count = static_cast<int>(o.sense.size());
        if (!o.sense.empty()) memcpy(c.sense, o.sense.data(), o.sense.size());
        c.resid = o.resid;
        // Long data is cut to the command's size, so 36 canned bytes for an 8-byte command deliver
        // 8. The residual count is not adjusted; it is whatever the script says.
        if (!o.data.empty() && c.data)
            memcpy(c.data, o.data.data(),
                   o.data.size() < size_t(c.size) ? o.data.size() : size_t(c.size));
        // Set last, and also when it is 0, so a test sees exactly the scripted errno after send.
        errno = o.send_errno;
        return o.result;
    }
    const char* version(scsi_handle&, int) override { return "fake"; }
    void help(FILE*) override {}
    int open(scsi_handle&, const std::string&) override { return 1; }
    int close(scsi_handle&) override { return 0; }
    long max_transfer(scsi_handle&, long wanted) override { return wanted; }
    uint8_t* get_buffer(scsi_handle&, long) override { return nullptr; }
    void release_buffer(scsi_handle&) override {}
    int bus_present(scsi_handle&, int) override { return 1; }
    int descriptor(scsi_handle&, int, int, int) override { return 3; }
    int initiator_id(scsi_handle&) override { return -1; }
    int is_atapi(scsi_handle&) override { return 0; }
    int reset(scsi_handle&, int) override { return -1; }
};

// Fixed-format sense data: key, code, qualifier.
inline std::vector<uint8_t> fixed_sense(uint8_t key, uint8_t code, uint8_t qualifier) {
    std::vector<uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = key;
    // The number of bytes after this one: 18 in all less the first 8.
    s[7] = 10;
    s[12] = code;
    s[13] = qualifier;
    return s;
}

}  // namespace dp::test
