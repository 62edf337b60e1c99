// The structure dump of an image: what each part of the dump shares. The
// image is a span of bytes; every structure is reached through `image_view`,
// which hands out a range only when it lies wholly inside the image, so a
// damaged length or offset becomes a message instead of a read past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dpdump {

// Parts of the dump, chosen with --iso, --joliet, --boot, --udf, --hfs.
constexpr unsigned PART_ISO = 0x01;
constexpr unsigned PART_JOLIET = 0x02;
constexpr unsigned PART_BOOT = 0x04;
constexpr unsigned PART_UDF = 0x08;
constexpr unsigned PART_HFS = 0x10;
constexpr unsigned PART_ALL = 0x1f;

constexpr uint32_t SECTOR = 2048;

struct dump_options {
    unsigned parts = PART_ALL;
    // False with --no-times: dates, times and the texts made from the
    // moment of the build are left out, so dumps of two runs compare.
    bool times = true;
    // Parts named explicitly say so when the image has none of them.
    bool explicit_parts = false;
    // With --list: instead of the dump, one line per file and directory of
    // the ISO9660, Rock Ridge and Joliet trees, or of the UDF tree with
    // --udf (see dump_writer::entry);
    // problems still go to the message stream and count.
    bool list = false;
};

class image_view {
   public:
    image_view(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // The bytes [offset, offset + length), or null when they do not all lie
    // in the image.
    const uint8_t* bytes(uint64_t offset, uint64_t length) const {
        if (offset > size_ || length > size_ - offset) return nullptr;
        return data_ + offset;
    }
    const uint8_t* sectors(uint64_t sector, uint64_t length) const {
        if (sector > size_ / SECTOR) return nullptr;
        return bytes(sector * SECTOR, length);
    }
    size_t size() const { return size_; }

   private:
    const uint8_t* data_;
    size_t size_;
};

// Thrown to end the part being dumped when its structures cannot be read
// on; the message has been given already.
struct damaged {};

// The dump text and the count of problems found. Every problem is written
// to the message stream and, marked with "!!", into the text where it was
// found.
class dump_writer {
   public:
    dump_writer(image_view image, const dump_options& options) : image(image), options(options) {}

    void line(int indent, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // A fault found; the dump goes on.
    void problem(int indent, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // One line of the listing: tree ("iso", "rr", "joliet", "udf"), type
    // ('d', 'f', or 'l' for a Rock Ridge symbolic link or a UDF symbolic
    // link entry), first sector, size in bytes and path, separated by
    // tabs; for a file in several extents a sixth field, `extents`
    // ("SECTOR:BYTES" of each, separated by commas). Written only with
    // --list.
    void entry(const char* tree, char type, uint32_t extent, uint64_t size, const std::string& path,
               const std::string& extents = {});
    // The same with the sector as text: "udf" lines give "-" for a file
    // without a recorded extent.
    void entry(const char* tree, char type, const std::string& sector, uint64_t size,
               const std::string& path, const std::string& extents = {});
    // A fault that ends the part.
    [[noreturn]] void damage(int indent, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    image_view image;
    const dump_options& options;
    std::string text;
    int problems = 0;

   private:
    void add(int indent, const std::string& body);
};

// Dumps the chosen parts into `out.text`; the count of problems in
// `out.problems`.
void dump_image(dump_writer& out);

void dump_iso(dump_writer& out);
void dump_joliet(dump_writer& out);
void dump_boot(dump_writer& out);
void dump_udf(dump_writer& out);
void dump_hfs(dump_writer& out);

// Text forms shared by the parts.
// Bytes as a quoted string: printable ASCII as is, `"` and `\` escaped,
// anything else as \xNN; trailing blanks (and NULs when `strip_nul`) cut.
std::string quoted(const std::string& bytes, bool strip_nul = false);
// Big-endian UCS-2 as a quoted string, characters beyond ASCII as \u{XXXX}.
std::string quoted_ucs2(const std::string& bytes);
// The 7-byte recording date: "YYYY-MM-DD hh:mm:ss +q" (offset in quarters
// of an hour).
std::string date7(const uint8_t* p);
// The 17-byte volume date: its 16 digits and the offset.
std::string date17(const uint8_t* p);
// Bytes as hexadecimal pairs.
std::string hex(const uint8_t* p, size_t n);

}  // namespace dpdump
