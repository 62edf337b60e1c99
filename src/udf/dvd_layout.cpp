/*
 * Computes how many sectors each file of a VIDEO_TS directory must occupy and the padding that
 * leaves after it. build_dvd_layout reads the manager's IFO, derives the sorted title set starts
 * from its title table, measures the files on disk and works out one record for the manager and
 * one for each title set. Both record functions check that the files fit the set, take lengths
 * from the header's sector numbers, give the backup what remains of the span and subtract file
 * sizes to get pads. A failure at any step gives up the whole layout.
 */
#include "udf/dvd_layout.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/diagnostics.hpp"
#include "support/sectors.hpp"

namespace dp {

namespace {

constexpr int MAX_TITLE_VOBS = 9;

// A length less a file's sectors; a wrap below zero stays negative.
int32_t pad_of(uint32_t length, uint32_t sectors) {
    // A length of 10 for a file of 12 sectors wraps in unsigned arithmetic and becomes -2 here.
    return static_cast<int32_t>(length - sectors);
}

std::string video_ts_file(const std::string& root, const std::string& name) {
    return root + "/VIDEO_TS/" + name;
}

// Size in sectors of a file, or nothing when it cannot be examined.
std::optional<uint32_t> file_sectors(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return dvd_sectors(static_cast<uint64_t>(st.st_size));
}

bool root_usable(const std::string& root) {
    struct stat st;
    if (stat(root.c_str(), &st) != 0) {
        warn_sys("Can't stat %s\n", root.c_str());
    } else if (DIR* dir = S_ISDIR(st.st_mode) ? opendir(root.c_str()) : nullptr) {
        closedir(dir);
        return true;
    } else {
        warning("Could not open %s\n", root.c_str());
    }
    warning("Can't open device '%s'\n", root.c_str());
    return false;
}

// VIDEO_TS.VOB, or VTS_kk_0.VOB and the title VOBs VTS_kk_1.VOB.. of title
// set k, counted until the first one missing.
void find_vobs(const std::string& root, int k, title_set_files& files) {
    std::string menu = k == 0 ? std::string("VIDEO_TS.VOB") : format_string("VTS_%02d_0.VOB", k);
    if (std::optional<uint32_t> s = file_sectors(video_ts_file(root, menu))) {
        files.has_menu_vob = true;
        files.menu_vob_sectors = *s;
    }
    if (k == 0) return;
    // A gap ends the count: with parts 1, 2 and 4 on disk the count is 2, and part 4 adds nothing
    // to the total.
    for (int part = 1; part <= MAX_TITLE_VOBS; ++part) {
        std::optional<uint32_t> s =
            file_sectors(video_ts_file(root, format_string("VTS_%02d_%d.VOB", k, part)));
        if (!s) break;
        files.title_vob_sectors += *s;
        files.title_vob_count = part;
    }
}

std::optional<title_set_layout> title_set_from_files(const std::string& root, int k,
                                                     const std::vector<uint32_t>& starts,
                                                     int count) {
    std::optional<ifo_header> ifo = read_ifo(root, k);
    if (!ifo) {
        warning("Can't open VTS info.\n");
        return std::nullopt;
    }
    std::string path = ifo_path(root, k);
    std::optional<uint32_t> sectors = file_sectors(path);
    if (!sectors) {
        warn_sys("calc: Can't stat %s\n", path.c_str());
        return std::nullopt;
    }
    title_set_files files;
    files.ifo_sectors = *sectors;
    find_vobs(root, k, files);
    return title_set_layout_of(*ifo, files, starts, k, count, root);
}

}  // namespace

uint32_t dvd_sectors(uint64_t bytes) {
    return static_cast<uint32_t>(sectors_for(bytes));
}

std::vector<uint32_t> title_set_starts(const std::vector<uint32_t>& title_starts) {
    std::vector<uint32_t> starts = title_starts;
    // Titles of one title set repeat its start, so 500, 90, 500 becomes 90, 500. Sorting comes
    // first because unique drops only neighbouring duplicates; afterwards index k - 1 belongs to
    // title set k.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

std::optional<title_set_layout> video_manager_layout(const ifo_header& ifo,
                                                     const title_set_files& files,
                                                     const std::vector<uint32_t>& starts,
                                                     int title_set_count) {
    // The header gives the number of the last sector, counted from 0, so one more is a length.
    const uint32_t set_end = ifo.last_set_sector + 1;
    const uint32_t ifo_end = ifo.last_ifo_sector + 1;
    const uint32_t f = files.ifo_sectors;
    const uint32_t v = files.menu_vob_sectors;
    title_set_layout out;
    if (files.has_menu_vob) {
        // The IFO counts twice because the backup takes as many sectors as the IFO itself.
        if (set_end < 2 * f + v) {
            warning("Either VIDEO_TS.IFO or VIDEO_TS.VOB is not of correct size\n");
            return std::nullopt;
        }
        // The IFO's space reaches to the start of the menu VOB, or to its own end when that start
        // does not lie beyond it.
        out.ifo_length = ifo.menu_vob_start > ifo_end ? ifo.menu_vob_start : ifo_end;
        // The set's last f sectors are kept for the backup. With a set of 100 sectors, an IFO
        // length of 16 and f = 10, the menu VOB gets 74.
        out.menu_vob_length = set_end - out.ifo_length - f;
    } else {
        if (set_end < 2 * f) {
            warning("IFO is not of correct size aborting\n");
            return std::nullopt;
        }
        // Without a menu VOB the IFO takes all but the backup's share: a last sector of 49 and f =
        // 10 give 40. When two copies fill the set exactly, the header's own IFO end is used.
        out.ifo_length = 2 * f < set_end ? ifo.last_set_sector - f + 1 : ifo_end;
    }
    // The backup reaches to the first title set, so a gap before that set ends up in the backup's
    // pad. In the example above, a first start of 110 gives 110 - 74 - 16 = 20 sectors, a pad of
    // 10.
    uint32_t span = title_set_count > 0 ? starts.at(0) : set_end;
    out.bup_length = span - out.menu_vob_length - out.ifo_length;
    out.ifo_pad = pad_of(out.ifo_length, f);
    out.menu_vob_pad = files.has_menu_vob ? pad_of(out.menu_vob_length, v) : 0;
    out.bup_pad = pad_of(out.bup_length, f);
    return out;
}

std::optional<title_set_layout> title_set_layout_of(const ifo_header& ifo,
                                                    const title_set_files& files,
                                                    const std::vector<uint32_t>& starts, int k,
                                                    int title_set_count, const std::string& root) {
    const uint32_t set_end = ifo.last_set_sector + 1;
    const uint32_t ifo_end = ifo.last_ifo_sector + 1;
    const uint32_t f = files.ifo_sectors;
    const uint32_t v = files.has_menu_vob ? files.menu_vob_sectors : 0;
    const uint32_t w = files.title_vob_sectors;
    if (set_end < 2 * f) {
        warning("IFO is not of correct size aborting.\n");
        return std::nullopt;
    }
    if (set_end < 2 * f + w + v) {
        warning("Either VIDEO_TS.IFO or VIDEO_TS.VOB is not of correct size.\n");
        return std::nullopt;
    }
    title_set_layout out;
    out.title_vob_count = files.title_vob_count;
    out.ifo_length = ifo_end < ifo.menu_vob_start ? ifo.menu_vob_start : ifo_end;
    // A menu VOB with content needs a start sector in the header; without one its length cannot be
    // worked out.
    if (files.has_menu_vob && ifo.menu_vob_start == 0 && v > 0) {
        warning("%s/VIDEO_TS/VTS_%02i_0.IFO appears to be corrupted.\n", root.c_str(), k);
        return std::nullopt;
    }
    if (files.has_menu_vob && ifo.menu_vob_start != 0)
        out.menu_vob_length = ifo.title_vob_start - ifo.menu_vob_start;
    // The title VOBs share what the IFO, the menu VOB and the backup's f sectors leave: 1000 - 20
    // - 80 - 10 = 890.
    out.title_vob_length = set_end - out.ifo_length - out.menu_vob_length - f;
    const size_t index = static_cast<size_t>(k) - 1;
    // Up to the last title set, the span is the distance to the next start, so space between sets
    // goes to the backup. Starts of 110 and 1130 span 1020, leaving it 1020 - 890 - 80 - 20 = 30.
    // The last set has no successor and ends at its own last sector.
    uint32_t span = k < title_set_count ? starts.at(index + 1) - starts.at(index) : set_end;
    out.bup_length = span - out.title_vob_length - out.menu_vob_length - out.ifo_length;
    out.ifo_pad = pad_of(out.ifo_length, f);
    out.menu_vob_pad = files.has_menu_vob ? pad_of(out.menu_vob_length, v) : 0;
    // One pad for all title VOBs together; dvd_file_pad reports it after the part numbered
    // title_vob_count.
    out.title_vob_pad = pad_of(out.title_vob_length, w);
    out.bup_pad = pad_of(out.bup_length, f);
    return out;
}

std::optional<dvd_layout> build_dvd_layout(const std::string& root) {
    if (!root_usable(root)) return std::nullopt;
    std::optional<ifo_header> vmg = read_ifo(root, 0);
    if (!vmg) {
        warning("Can't open VMG info for '%s'.\n", root.c_str());
        return std::nullopt;
    }
    std::string vmg_path = ifo_path(root, 0);
    std::optional<uint32_t> vmg_sectors = file_sectors(vmg_path);
    if (!vmg_sectors) {
        warn_sys("Can't stat %s\n", vmg_path.c_str());
        return std::nullopt;
    }
    dvd_layout layout;
    layout.title_set_count = static_cast<int>(vmg->title_set_count);
    std::vector<uint32_t> starts = title_set_starts(vmg->title_starts);
    // A title set without a start in the title search table cannot be placed.
    if (starts.size() < static_cast<size_t>(layout.title_set_count)) return std::nullopt;

    title_set_files files;
    files.ifo_sectors = *vmg_sectors;
    find_vobs(root, 0, files);
    std::optional<title_set_layout> manager =
        video_manager_layout(*vmg, files, starts, layout.title_set_count);
    if (!manager) return std::nullopt;
    layout.sets.push_back(*manager);
    // Sets are appended in number order after the manager, so record k is title set k, as
    // dvd_file_pad expects when it indexes by set number.
    for (int k = 1; k <= layout.title_set_count; ++k) {
        std::optional<title_set_layout> set =
            title_set_from_files(root, k, starts, layout.title_set_count);
        if (!set) return std::nullopt;
        layout.sets.push_back(*set);
    }
    return layout;
}

}  // namespace dp
