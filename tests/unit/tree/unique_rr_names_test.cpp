// Rock Ridge names that meet once converted to the output character set:
// a small source tree scanned with the Rock Ridge hooks and finished.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "charset/charset.hpp"
#include "driver/options.hpp"
#include "rock/install_hooks.hpp"
#include "scan/scan.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "susp/susp_format.hpp"
#include "susp/susp_reader.hpp"
#include "tree/directories.hpp"
#include "tree/finish.hpp"
#include "unit/tree/source_dir_fixture.hpp"

namespace dp {
namespace {

class unique_rr_names_test : public test::source_dir_fixture {
   protected:
    void file(const std::string& name, const std::string& contents) {
        FILE* f = fopen((base + "/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(contents.c_str(), f);
        fclose(f);
    }

    // Scans and finishes the tree with names converted from `input` to
    // `output`.
    void build(const char* input, const char* output, std::vector<std::string> args = {"-R"}) {
        args.insert(args.begin(), "discpress");
        args.push_back(base);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        parse_options(static_cast<int>(argv.size()), argv.data(), opts);
        opts.input_charset = input;
        opts.output_charset = output;
        sets = select_charsets(registry, opts);
        if (opts.system_use_areas) {
            areas = std::make_unique<rr_area_builder>(opts, sets);
            state.hooks.rr_areas = areas.get();
        }
        tree_dir* root =
            find_or_create_dir(opts, tree, state.hooks, nullptr, "", tree.new_entry(), true);
        ASSERT_EQ(scan_directory(opts, tree, state, root, base, root->self_entry), 1);
        finish_results out;
        ASSERT_EQ(finish_tree(opts, tree, root, out, &state.hooks), 0);
    }

    // The whole "NM" name of an entry, and the signatures of its area.
    static std::string nm(const tree_entry& e) {
        std::string name;
        walk_susp_entries(e.rr_area.data(), e.rr_area.size(), [&](const susp_entry_view& s) {
            if (!s.is("NM")) return true;
            name.append(reinterpret_cast<const char*>(s.data) + 5, s.length - 5);
            return (s.data[susp::NM_FLAGS] & susp::NM_CONTINUE) != 0;
        });
        return name;
    }
    static std::string signatures(const tree_entry& e) {
        std::string out;
        walk_susp_entries(e.rr_area.data(), e.rr_area.size(), [&](const susp_entry_view& s) {
            out += std::string(reinterpret_cast<const char*>(s.data), 2) + " ";
            return true;
        });
        return out;
    }
    // Source name -> Rock Ridge name of every entry of the root but the dots.
    std::map<std::string, std::string> names() const {
        std::map<std::string, std::string> out;
        for (const tree_entry* e = tree.root_dir->entries; e; e = e->next_in_dir)
            if (e->source_name != "." && e->source_name != "..") out[e->source_name] = nm(*e);
        return out;
    }
    const tree_entry* entry(const std::string& source) const {
        for (const tree_entry* e = tree.root_dir->entries; e; e = e->next_in_dir)
            if (e->source_name == source) return e;
        return nullptr;
    }

    settings opts;
    charset_registry registry;
    charset_choice sets;
    image_tree tree;
    scan_state state;
    std::unique_ptr<rr_area_builder> areas;
};

// KOI8-R 0xF6 and 0xF7 are two Cyrillic letters that Latin-1 lacks: both
// become "_", and one of them is renamed as ISO9660 clashes are.
TEST_F(unique_rr_names_test, converted_names_that_meet_are_renamed) {
    file("\xF6", "a");
    file("\xF7", "b");
    file("\xF6.txt", "c");
    file("\xF7.txt", "d");
    file("_000.txt", "e");  // a candidate already taken
    build("koi8-r", "iso8859-1");
    std::map<std::string, std::string> got = names();
    ASSERT_EQ(got.size(), 5u);
    std::map<std::string, int> count;
    for (const auto& [source, name] : got) ++count[name];
    EXPECT_EQ(count, (std::map<std::string, int>{
                         {"_", 1}, {"_000", 1}, {"_.txt", 1}, {"_000.txt", 1}, {"_001.txt", 1}}));
    EXPECT_EQ(got["_000.txt"], "_000.txt");
    // The renamed entry is the one the "Using" line names first.
    for (const auto& [source, other] :
         {std::pair<std::string, std::string>{"\xF6", "\xF7"}, {"\xF6.txt", "\xF7.txt"}}) {
        std::string renamed = got[source] == "_" || got[source] == "_.txt" ? other : source;
        std::string kept = renamed == source ? other : source;
        std::string line = "Using " + got[renamed] + " for  " + tree.root_dir->whole_path() + "/" +
                           renamed + " (" + kept + ")\n";
        EXPECT_NE(messages().find(line), std::string::npos) << line << "in:\n" << messages();
    }
    // The area is whole: only "NM" changed.
    for (const auto& [source, name] : got)
        EXPECT_EQ(signatures(*entry(source)), "RR NM PX TF ") << source;
}

// A renamed entry keeps its link target, and a long name that no longer
// fits in the record moves on into a continuation area.
TEST_F(unique_rr_names_test, rename_keeps_links_and_splits_long_names) {
    std::string tail(150, 'x');
    ASSERT_EQ(symlink("some/where", (base + "/\xF6" + tail).c_str()), 0);
    file("\xF7" + tail, "b");
    build("koi8-r", "iso8859-1");
    std::map<std::string, std::string> got = names();
    ASSERT_EQ(got.size(), 2u);
    const tree_entry* link = entry("\xF6" + tail);
    const tree_entry* plain = entry("\xF7" + tail);
    EXPECT_NE(got["\xF6" + tail], got["\xF7" + tail]);
    const tree_entry* renamed = nm(*link) == "_" + tail ? plain : link;
    EXPECT_EQ(nm(*renamed), "_" + tail + "000");
    EXPECT_GT(renamed->rr_total_length, renamed->rr_inline_length) << "the name continues";
    std::string sl = signatures(*link);
    EXPECT_NE(sl.find("SL "), std::string::npos) << sl;
    EXPECT_NE(sl.find("PX "), std::string::npos) << sl;
}

// Without a conversion nothing is checked or renamed here.
TEST_F(unique_rr_names_test, names_in_the_input_set_are_left_alone) {
    file("\xF6", "a");
    file("\xF7", "b");
    build("koi8-r", "");
    EXPECT_EQ(names(), (std::map<std::string, std::string>{{"\xF6", "\xF6"}, {"\xF7", "\xF7"}}));
    ASSERT_NE(state.hooks.rr_areas, nullptr);
    EXPECT_FALSE(state.hooks.rr_areas->converts_names());
}

}  // namespace
}  // namespace dp
