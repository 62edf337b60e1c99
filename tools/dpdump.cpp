// Prints the structure of an image as stable text, for tests that compare
// an image with an expected dump and for people reading an image:
//
//   dpdump [--no-times] [--iso] [--joliet] [--boot] [--udf] [--hfs] IMAGE
//
// Without a part option every part the image has is shown: the ISO9660
// volume descriptors, path tables and directory records with their SUSP
// entries; the Joliet tree; the El Torito catalog; the UDF volume and file
// structures; the Apple partition map and the HFS volume. --no-times
// leaves out dates and the other fields that differ from one build to the
// next. Every length and offset is checked against the image; whatever does
// not fit is reported with "!!" in the dump and on standard error.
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

#include "dpdump/dump.hpp"
#include "support/diagnostics.hpp"

namespace {

constexpr int STATUS_PROBLEMS = 1;
constexpr int STATUS_USAGE = 2;

struct part_option {
    const char* flag;
    unsigned part;
};
constexpr part_option PART_OPTIONS[] = {
    {"--iso", dpdump::PART_ISO}, {"--joliet", dpdump::PART_JOLIET}, {"--boot", dpdump::PART_BOOT},
    {"--udf", dpdump::PART_UDF}, {"--hfs", dpdump::PART_HFS},
};

[[noreturn]] void usage() {
    dp::plain_message(
        "usage: dpdump [--no-times] [--iso] [--joliet] [--boot] [--udf] [--hfs] IMAGE\n");
    throw dp::program_exit{STATUS_USAGE};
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
        bool known = false;
        for (const part_option& p : PART_OPTIONS)
            if (arg == p.flag) {
                chosen |= p.part;
                known = true;
            }
        if (known) continue;
        if (arg == "--no-times")
            options.times = false;
        else if (arg.size() > 1 && arg[0] == '-')
            usage();
        else if (path)
            usage();
        else
            path = argv[i];
    }
    if (!path) usage();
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
    dp::program_name = "dpdump";
    dp::message_stream = stderr;
    try {
        return run(argc, argv);
    } catch (const dp::program_exit& e) {
        fflush(dp::message_stream);
        return e.status;
    }
}
