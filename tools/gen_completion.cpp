// Builds the bash completion of discpress and of the dump tool from their
// option tables, so that completion offers what -help lists:
//
//   gen_completion discpress OUTPUT
//   gen_completion discpress-dump OUTPUT
//
// For discpress: every option form of -help after a "-"; after an option
// that reads a file (its -help argument names a FILE, a GLOBFILE or a
// device), file names; after -hfs-bless, directories; after the character
// set options, the names of the registered character sets (or file names,
// for a mapping file, once the word has a "/"); after -eltorito-platform,
// the platform names; after any other option that takes an argument,
// nothing; elsewhere, directories, the usual path specifications.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "boot/eltorito_records.hpp"
#include "charset/charset.hpp"
#include "dpdump/cli.hpp"
#include "driver/options.hpp"

namespace {

enum class argument_class { none, file, directory, charset, platform };

argument_class classify(const dp::option_entry& entry) {
    switch (entry.value_code) {
        case dp::OPT_INPUT_CHARSET:
        case dp::OPT_OUTPUT_CHARSET:
        case dp::OPT_JCHARSET:
        case dp::OPT_INPUT_HFS_CHARSET:
        case dp::OPT_OUTPUT_HFS_CHARSET: return argument_class::charset;
        case dp::OPT_ELTORITO_PLATFORM: return argument_class::platform;
        case dp::OPT_HFS_BLESS: return argument_class::directory;
        default: break;
    }
    // The obsolete -i reads nothing.
    if (!entry.long_name || !entry.argument_name) return argument_class::none;
    std::string name = entry.argument_name;
    if (name == "FILE" || name == "FILES" || name == "GLOBFILE" || name == "LOG_FILE" ||
        name == "MAPPING_FILE" || name == "SCSIdev")
        return argument_class::file;
    return argument_class::none;
}

// Words that go into the script unquoted: option flags and set names.
bool plain_word(const std::string& word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.' || c == '+';
    });
}

std::string join(const std::vector<std::string>& words, const char* separator) {
    std::string text;
    for (const std::string& w : words) {
        if (!text.empty()) text += separator;
        text += w;
    }
    return text;
}

// Every word a shell script would see on one line, wrapped before 100
// columns with the given indent.
// `lead` is the width of what stands before the first word on its line.
std::string wrapped(const std::vector<std::string>& words, const char* separator,
                    const std::string& indent, size_t lead = 0) {
    std::string text, line;
    size_t start = lead;
    for (const std::string& w : words) {
        if (!line.empty() && start + line.size() + strlen(separator) + w.size() > 96) {
            start = indent.size();
            text += line + (separator[0] == '|' ? "|\\\n" : "\n") + indent;
            line.clear();
        } else if (!line.empty()) {
            line += separator;
        }
        line += w;
    }
    return text + line;
}

std::vector<std::string> charset_names() {
    dp::charset_registry registry;
    dp::register_builtin_charsets(registry);
    std::vector<std::string> names;
    for (const dp::charset* s = registry.first_charset; s; s = s->next_charset)
        names.push_back(s->charset_name);
    std::sort(names.begin(), names.end());
    return names;
}

bool write_discpress(std::ostream& out) {
    std::vector<std::string> offered;
    std::vector<std::string> by_class[5];
    for (const dp::option_entry& entry : dp::option_table()) {
        for (const dp::option_form& form : dp::option_forms(entry)) offered.push_back(form.flag);
        if (entry.argument_kind != dp::OPTION_REQUIRED_ARGUMENT) continue;
        // The parser takes a long option after one dash or two, and a short
        // letter with its argument in the next word too.
        std::vector<std::string>& flags = by_class[static_cast<int>(classify(entry))];
        if (entry.short_letter) flags.push_back(std::string("-") + entry.short_letter);
        if (entry.long_name) {
            flags.push_back(std::string("-") + entry.long_name);
            flags.push_back(std::string("--") + entry.long_name);
        }
    }
    std::vector<std::string> platforms;
    for (const dp::named_platform& p : dp::NAMED_PLATFORMS) platforms.push_back(p.name);
    std::vector<std::string> charsets = charset_names();
    for (const auto* list : {&offered, &platforms, &charsets})
        for (const std::string& w : *list)
            if (!plain_word(w)) {
                std::cerr << "gen_completion: cannot write '" << w << "' into the script\n";
                return false;
            }

    // One branch of the case on the word before the cursor; none for a
    // class that no option has.
    auto branch = [&](argument_class c, const std::string& body) {
        const std::vector<std::string>& flags = by_class[static_cast<int>(c)];
        if (flags.empty()) return std::string();
        return "        " + wrapped(flags, "|", std::string(8, ' '), 8) + ")\n" + body +
               "            return\n"
               "            ;;\n";
    };
    std::string charset_body =
        "            # A name of the registry, or a mapping file.\n"
        "            if [[ $cur == */* ]]; then\n"
        "                _filedir\n"
        "            else\n"
        "                COMPREPLY=($(compgen -W '" +
        wrapped(charsets, " ", std::string(16, ' '), 40) +
        "' -- \"$cur\"))\n"
        "            fi\n";
    out << "# bash completion of discpress, generated from its option table; do not edit.\n"
           "# shellcheck shell=bash\n"
           "\n"
           "_discpress()\n"
           "{\n"
           "    local cur prev words cword\n"
           "    _init_completion || return\n"
           "\n"
           "    case $prev in\n"
        << branch(argument_class::file, "            _filedir\n")
        << branch(argument_class::directory, "            _filedir -d\n")
        << branch(argument_class::charset, charset_body)
        << branch(argument_class::platform, "            COMPREPLY=($(compgen -W '" +
                                                join(platforms, " ") + "' -- \"$cur\"))\n")
        << branch(argument_class::none, "")
        << "    esac\n"
           "\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W '"
        << wrapped(offered, " ", std::string(12, ' '), 36) << "' -- \"$cur\"))\n"
        << "        return\n"
           "    fi\n"
           "\n"
           "    # Path specifications: the trees to put on the disc.\n"
           "    _filedir -d\n"
           "} &&\n"
           "    complete -F _discpress discpress\n";
    return true;
}

bool write_dump(std::ostream& out) {
    std::vector<std::string> flags;
    for (const dpdump::cli_option& o : dpdump::CLI_OPTIONS) flags.push_back(o.flag);
    out << "# bash completion of discpress-dump, generated from its option table; do not edit.\n"
           "# shellcheck shell=bash\n"
           "\n"
           "_discpress_dump()\n"
           "{\n"
           "    local cur prev words cword\n"
           "    _init_completion || return\n"
           "\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W '"
        << join(flags, " ")
        << "' -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "\n"
           "    # The image.\n"
           "    _filedir\n"
           "} &&\n"
           "    complete -F _discpress_dump discpress-dump\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 ||
        (strcmp(argv[1], "discpress") != 0 && strcmp(argv[1], "discpress-dump") != 0)) {
        std::cerr << "usage: gen_completion discpress|discpress-dump OUTPUT\n";
        return 2;
    }
    std::ostringstream script;
    bool written = strcmp(argv[1], "discpress") == 0 ? write_discpress(script) : write_dump(script);
    if (!written) return 1;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << script.str();
    out.close();
    if (!out) {
        std::cerr << "gen_completion: cannot write " << argv[2] << "\n";
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
