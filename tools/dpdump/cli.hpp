// The command line of the dump tool: its options, with the texts of --help.
// The tool's parser and the generated shell completion both read this table.
#pragma once

#include "dpdump/dump.hpp"

namespace dpdump {

struct cli_option {
    const char* flag;
    unsigned part;  // the part the option chooses; 0 for the others
    const char* help_text;
};

inline constexpr cli_option CLI_OPTIONS[] = {
    {"--iso", PART_ISO, "the ISO9660 volume descriptors, path tables and directories"},
    {"--joliet", PART_JOLIET, "the Joliet descriptor, path tables and directories"},
    {"--boot", PART_BOOT, "the El Torito boot record and catalog"},
    {"--udf", PART_UDF, "the UDF volume and file structures"},
    {"--hfs", PART_HFS, "the Apple partition map and the HFS volume"},
    {"--no-times", 0, "leave out dates and other fields that differ from one build to the next"},
    {"--list", 0,
     "instead, a line per file: tree, type, sector, size, path[, extents] (tab-separated)"},
    {"--help", 0, "show this text and exit"},
    {"--version", 0, "show the version and exit"},
};

}  // namespace dpdump
