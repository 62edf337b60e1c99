// Builds the manual page from its hand-written template and the option
// table, so that the OPTIONS section lists exactly what -help lists.
//
//   gen_manpage TEMPLATE OUTPUT
//
// Every template line is copied, with "@VERSION@" replaced by the program's
// version text; a line that is only "@OPTIONS@" becomes one tagged paragraph
// per option (synonyms that -help lists on neighbouring lines with the same
// text share a paragraph).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "driver/options.hpp"
#include "support/version.hpp"

namespace {

constexpr const char* OPTIONS_MARK = "@OPTIONS@";
constexpr const char* VERSION_MARK = "@VERSION@";

// Text as roff shows it literally: backslashes and dashes escaped, and a
// control character at the start of a line made plain.
std::string roff_text(const std::string& text, bool line_start) {
    std::string out;
    for (char c : text) {
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        line_start = false;
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

// The tag of one paragraph: every form in bold, its argument in italics.
// An argument name -help shows for an option that takes none is left out,
// since the page would then describe a word the option does not read.
std::string option_tag(const dp::option_entry& entry, std::string tag) {
    for (const dp::option_form& form : dp::option_forms(entry)) {
        if (!tag.empty()) tag += ", ";
        tag += "\\fB\\%" + roff_text(form.flag, false) + "\\fR";
        if (form.argument_name && entry.argument_kind != dp::OPTION_NO_ARGUMENT) {
            if (!form.argument_attached) tag += ' ';
            tag += "\\fI" + roff_text(form.argument_name, false) + "\\fR";
        }
    }
    return tag;
}

void write_options(std::ostream& out) {
    auto table = dp::option_table();
    for (size_t i = 0; i < table.size(); ++i) {
        const dp::option_entry& entry = table[i];
        if (!entry.help_text || dp::option_forms(entry).empty()) continue;
        std::string tag = option_tag(entry, "");
        // Synonyms: the same option under another name, with the same text.
        while (i + 1 < table.size() && table[i + 1].value_code == entry.value_code &&
               table[i + 1].help_text && strcmp(table[i + 1].help_text, entry.help_text) == 0)
            tag = option_tag(table[++i], tag);
        out << ".TP\n" << tag << "\n" << roff_text(entry.help_text, true) << "\n";
    }
}

std::string with_version(std::string line) {
    const std::string version = roff_text(dp::PROGRAM_VERSION_TEXT, false);
    for (size_t at = line.find(VERSION_MARK); at != std::string::npos;
         at = line.find(VERSION_MARK, at + version.size()))
        line.replace(at, strlen(VERSION_MARK), version);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: gen_manpage TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "gen_manpage: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream page;
    bool options_written = false;
    for (std::string line; std::getline(in, line);) {
        if (line == OPTIONS_MARK) {
            write_options(page);
            options_written = true;
        } else {
            page << with_version(line) << "\n";
        }
    }
    if (!options_written) {
        std::cerr << "gen_manpage: " << argv[1] << " has no " << OPTIONS_MARK << " line\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << page.str();
    out.close();
    if (!out) {
        std::cerr << "gen_manpage: cannot write " << argv[2] << "\n";
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
