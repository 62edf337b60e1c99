// Usage, -help and -version output.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/options.hpp"
#include "support/diagnostics.hpp"
#include "support/version.hpp"

namespace dp {

namespace {

constexpr const char* program_text = "discpress";

// Help texts start in this column (counted from 0).
constexpr size_t help_column = 30;

// Lines of the notice that follows the version line.
constexpr const char* version_notice[] = {
    "NOTE: this is a modified release of the program. It may have faults",
    "that the unmodified release does not have. Please do not report",
    "faults of this release to the authors of the unmodified program;",
    "report them to the maintainers of this release instead:",
    "discpress maintainers <maintainers@discpress.invalid>",
};

[[noreturn]] void end_with(int status) {
    fflush(stdout);
    fflush(stderr);
    throw program_exit{status};
}

// One line's option forms, joined: "-A ID, -appid ID", "--cap", ...
std::string option_forms_text(const option_entry& entry) {
    std::string text;
    for (const option_form& form : option_forms(entry)) {
        if (!text.empty()) text += ", ";
        text += form.flag;
        if (form.argument_name) {
            if (!form.argument_attached) text += ' ';
            text += form.argument_name;
        }
    }
    return text;
}

}  // namespace

std::vector<option_form> option_forms(const option_entry& entry) {
    std::vector<option_form> forms;
    if (entry.display == DISPLAY_HIDDEN) return forms;
    if (entry.short_letter) {
        forms.push_back({std::string("-") + entry.short_letter, entry.argument_name,
                         entry.argument_kind == OPTION_OPTIONAL_ARGUMENT});
    }
    if (entry.long_name) {
        // The argument name is shown even for an option that takes no argument.
        forms.push_back(
            {(entry.display == DISPLAY_TWO_DASHES ? "--" : "-") + std::string(entry.long_name),
             entry.argument_name, false});
    }
    return forms;
}

std::string version_line() {
    return format_string("%s (%s-%s-%s)", PROGRAM_VERSION_TEXT, "i686", "pc", "linux-gnu");
}

std::string help_text() {
    std::string text = format_string("Usage: %s [options] file...\n", program_text);
    text += "Options:\n";
    // Every entry of this table has a help text, so each forms its own block.
    for (const option_entry& entry : option_table()) {
        if (!entry.help_text) continue;
        std::string line = "  " + option_forms_text(entry);
        if (line.size() > help_column - 1) {
            text += line + "\n";
            line.clear();
        }
        line.resize(help_column, ' ');
        text += line + entry.help_text + "\n";
    }
    return text;
}

void print_usage(int status) {
    fprintf(stderr, "Usage: %s [options] file...\n", program_text);
    fprintf(stderr, "\nUse %s -help\n", program_text);
    fprintf(stderr, "to get a list of valid options.\n");
    end_with(status);
}

void print_help(int status) {
    fputs(help_text().c_str(), stderr);
    end_with(status);
}

void print_version() {
    printf("%s\n", version_line().c_str());
    for (const char* line : version_notice) printf("%s\n", line);
    printf("\n");
    end_with(0);
}

}  // namespace dp
