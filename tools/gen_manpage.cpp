// Builds the manual page from its hand-written template and the option
// table, so that the OPTIONS section lists exactly what -help lists.
//
//   gen_manpage TEMPLATE OUTPUT
//
// Every template line is copied, with "@VERSION@" replaced by the program's
// version text; a line that is only "@OPTIONS@" becomes one tagged paragraph
// per option (synonyms that -help lists on neighbouring lines with the same
// text share a paragraph). Where a help text says less than, or other than,
// what the option does, the template gives the paragraph's text itself: the
// lines between "@OPTION -name@" (one form of the option as -help shows it)
// and "@END@" stand in for that option's help text, wherever the block is.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options.hpp"
#include "support/version.hpp"

namespace {

constexpr const char* OPTIONS_MARK = "@OPTIONS@";
constexpr const char* VERSION_MARK = "@VERSION@";
constexpr const char* OPTION_TEXT_MARK = "@OPTION ";
constexpr const char* END_MARK = "@END@";

// The page's own texts of options, by the form that names them ("-pad").
using option_texts = std::map<std::string, std::string>;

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

// The page's own text for one of the entry's forms, taken out of `texts`;
// empty when there is none.
std::string own_text(const dp::option_entry& entry, option_texts& texts) {
    for (const dp::option_form& form : dp::option_forms(entry)) {
        auto found = texts.find(form.flag);
        if (found == texts.end()) continue;
        std::string text = found->second;
        texts.erase(found);
        return text;
    }
    return {};
}

void write_options(std::ostream& out, option_texts& texts) {
    auto table = dp::option_table();
    for (size_t i = 0; i < table.size(); ++i) {
        const dp::option_entry& entry = table[i];
        if (!entry.help_text || dp::option_forms(entry).empty()) continue;
        std::string tag = option_tag(entry, "");
        std::string text = own_text(entry, texts);
        // Synonyms: the same option under another name, with the same text.
        while (i + 1 < table.size() && table[i + 1].value_code == entry.value_code &&
               table[i + 1].help_text && strcmp(table[i + 1].help_text, entry.help_text) == 0) {
            tag = option_tag(table[++i], tag);
            if (text.empty()) text = own_text(table[i], texts);
        }
        if (text.empty()) text = roff_text(entry.help_text, true) + "\n";
        out << ".TP\n" << tag << "\n" << text;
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
    // The option texts first, since a block may follow the list it feeds.
    std::vector<std::string> lines;
    option_texts texts;
    const size_t mark_length = strlen(OPTION_TEXT_MARK);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, mark_length, OPTION_TEXT_MARK) != 0) {
            lines.push_back(line);
            continue;
        }
        std::string form = line.substr(mark_length);
        if (form.size() < 2 || form.back() != '@' || texts.count(form.substr(0, form.size() - 1))) {
            std::cerr << "gen_manpage: bad or repeated line \"" << line << "\"\n";
            return 1;
        }
        form.pop_back();
        std::string text;
        bool ended = false;
        for (std::string body; std::getline(in, body);) {
            if (body == END_MARK) {
                ended = true;
                break;
            }
            text += with_version(body) + "\n";
        }
        if (!ended || text.empty()) {
            std::cerr << "gen_manpage: the text of " << form << " has no " << END_MARK
                      << " line or no lines\n";
            return 1;
        }
        texts[form] = text;
    }
    std::ostringstream page;
    bool options_written = false;
    for (const std::string& line : lines) {
        if (line == OPTIONS_MARK) {
            write_options(page, texts);
            options_written = true;
        } else {
            page << with_version(line) << "\n";
        }
    }
    if (!options_written) {
        std::cerr << "gen_manpage: " << argv[1] << " has no " << OPTIONS_MARK << " line\n";
        return 1;
    }
    if (!texts.empty()) {
        std::cerr << "gen_manpage: the text of " << texts.begin()->first
                  << " names no option (or a synonym of one given a text already)\n";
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
