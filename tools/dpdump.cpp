// Prints the structure of an image as stable text, for tests that compare
// an image with an expected dump and for people reading an image:
//
//   dpdump [--no-times] [--iso] [--joliet] [--boot] [--udf] [--hfs] IMAGE
//   dpdump --list [--iso] [--joliet] [--udf] IMAGE
//
// Installed as discpress-dump. Without a part option every part the image
// has is shown: the ISO9660 volume descriptors, path tables and directory
// records with their SUSP entries; the Joliet tree; the El Torito catalog;
// the UDF volume and file structures; the Apple partition map and the HFS
// volume. --no-times leaves out dates and the other fields that differ from
// one build to the next. --list prints, instead of the dump, one line per
// file and directory of the ISO9660 tree, of its Rock Ridge view and of the
// Joliet tree (or of the UDF tree, with --udf), with tab-separated fields
// (a file in several extents is one line, with its whole size and every
// extent). Every length and offset is checked against the image; whatever
// does not fit is reported with "!!" in the dump and on standard error.
//
// Exit status: 0 for a sound image, 1 when problems were found, 2 when the
// image could not be read or the command line is wrong.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dpdump/cli.hpp"
#include "dpdump/dump.hpp"
#include "support/diagnostics.hpp"

namespace {

constexpr int STATUS_PROBLEMS = 1;
constexpr int STATUS_USAGE = 2;

constexpr unsigned LISTED_PARTS = dpdump::PART_ISO | dpdump::PART_JOLIET | dpdump::PART_UDF;
// What --list alone lists.
constexpr unsigned LISTED_BY_DEFAULT = dpdump::PART_ISO | dpdump::PART_JOLIET;

std::string usage_text() {
    return dp::format_string(
        "usage: %s [--no-times] [--iso] [--joliet] [--boot] [--udf] [--hfs] IMAGE\n"
        "       %s --list [--iso] [--joliet] [--udf] IMAGE\n",
        dp::program_name.c_str(), dp::program_name.c_str());
}

[[noreturn]] void usage() {
    dp::plain_message("%s", usage_text().c_str());
    throw dp::program_exit{STATUS_USAGE};
}

[[noreturn]] void help() {
    std::string text = usage_text();
    text +=
        "Prints the structures of a CD/DVD image as text and checks every length and offset.\n"
        "Without a part option, every part the image has is shown.\n"
        "Options:\n";
    for (const dpdump::cli_option& o : dpdump::CLI_OPTIONS)
        text += dp::format_string("  %-12s %s\n", o.flag, o.help_text);
    text +=
        "Exit status: 0 for a sound image, 1 when problems were found (marked \"!!\"),\n"
        "2 when the image cannot be read or the command line is wrong.\n";
    fputs(text.c_str(), stdout);
    throw dp::program_exit{fflush(stdout) == 0 ? 0 : STATUS_USAGE};
}

[[noreturn]] void version() {
    printf("%s %s\n", dp::program_name.c_str(), DISCPRESS_PACKAGE_VERSION);
    throw dp::program_exit{fflush(stdout) == 0 ? 0 : STATUS_USAGE};
}

// The image mapped read-only for the life of the program.
struct mapped_image {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

mapped_image map_image(const char* path) {
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        dp::warn_sys("cannot open %s\n", path);
        throw dp::program_exit{STATUS_USAGE};
    }
    mapped_image image;
    image.size = static_cast<size_t>(st.st_size);
    if (!S_ISREG(st.st_mode) || image.size == 0) {
        dp::warning("%s is not an image file\n", path);
        throw dp::program_exit{STATUS_USAGE};
    }
    void* p = mmap(nullptr, image.size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        dp::warn_sys("cannot map %s\n", path);
        throw dp::program_exit{STATUS_USAGE};
    }
    image.data = static_cast<const uint8_t*>(p);
    return image;
}

int run(int argc, char** argv) {
    dpdump::dump_options options;
    unsigned chosen = 0;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const dpdump::cli_option* option = nullptr;
        for (const dpdump::cli_option& o : dpdump::CLI_OPTIONS)
            if (arg == o.flag) option = &o;
        if (option && option->part)
            chosen |= option->part;
        else if (arg == "--no-times")
            options.times = false;
        else if (arg == "--list")
            options.list = true;
        else if (arg == "--help")
            help();
        else if (arg == "--version")
            version();
        else if (arg.size() > 1 && arg[0] == '-')
            usage();
        else if (path)
            usage();
        else
            path = argv[i];
    }
    if (!path) usage();
    if (options.list) {
        // The listing covers the trees of names; the other parts have none.
        if (chosen & ~LISTED_PARTS) usage();
        if (!chosen) chosen = LISTED_BY_DEFAULT;
    }
    if (chosen) {
        options.parts = chosen;
        options.explicit_parts = true;
    }
    mapped_image image = map_image(path);
    dpdump::dump_writer out(dpdump::image_view(image.data, image.size), options);
    dpdump::dump_image(out);
    fwrite(out.text.data(), 1, out.text.size(), stdout);
    if (fflush(stdout) != 0) {
        dp::warn_sys("cannot write the dump\n");
        return STATUS_USAGE;
    }
    return out.problems ? STATUS_PROBLEMS : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // "dpdump" in the build, "discpress-dump" where it is installed.
    const char* slash = argc > 0 ? strrchr(argv[0], '/') : nullptr;
    dp::program_name = argc > 0 && argv[0][0] ? (slash ? slash + 1 : argv[0]) : "dpdump";
    dp::message_stream = stderr;
    try {
        return run(argc, argv);
    } catch (const dp::program_exit& e) {
        fflush(dp::message_stream);
        return e.status;
    }
}
