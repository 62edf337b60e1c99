// -report-boot IMAGE: what an existing image boots with and how. Reads the
// El Torito catalog, the system area (MBR, GPT, Sun labels, an Apple map)
// and the partitions after the ISO9660 volume, and tells
//   (a) the options that rebuild that boot set-up from the image's tree
//       once extracted (boot images by their paths in the tree; the parts
//       that are no file of the tree, such as MBR code or an appended
//       partition, extracted to files of their own), and
//   (b) which of the four ways firmware starts a medium the image supports
//       (BIOS and UEFI, from a disc and from a stick), each with its reason.
// The image is read as hostile input: every offset and length is checked
// against the image, and what does not fit is reported as damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dp {

// Bytes of the image the report writes to a file, for an option to name.
struct report_file {
    std::string stem;  // the name it is given when that is free
    std::string what;  // what the bytes are
    uint64_t offset = 0;
    uint64_t length = 0;
};

// A word of an option line: pieces of text and names of extracted files
// (an index into boot_report::files), joined.
struct report_piece {
    std::string text;
    int file = -1;
};
using report_word = std::vector<report_piece>;

struct boot_report {
    std::vector<std::vector<report_word>> options;  // one option and its arguments each
    std::vector<report_file> files;
    std::vector<std::string> firmware;  // "BIOS from disc: yes, ..." and the other three
    std::vector<std::string> notes;
    std::vector<std::string> damage;
};

// Reads the image's `size` bytes at `image`. Never fails: what cannot be
// read is a damage line of the report.
boot_report analyse_boot_image(const uint8_t* image, uint64_t size);

// The report as text, `names` giving the file each of report.files was
// written to (index for index): lines "option: ...", "file: ...",
// "firmware: ...", "note: ..." and "damage: ...", in that order. The words
// of an option line are quoted for a POSIX shell where they need it.
std::string format_boot_report(const boot_report& report, const std::vector<std::string>& names);

// A word quoted for a POSIX shell: as it is when it holds only characters
// that need no quoting, else in single quotes.
std::string shell_quoted(const std::string& word);

// The -report-boot run: maps the image, a regular file or a block device
// (fatal when it cannot be read), writes the extracted files into
// `directory` (empty: the current one) under names that are free, never
// over an existing file, and prints the report on standard output. Returns the exit status: 0, or 1 when the
// report lists damage.
int run_boot_report(const std::string& image_path, const std::string& directory);

}  // namespace dp
