#include "driver/main_sequence.hpp"

#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "boot/boot_report.hpp"
#include "charset/charset.hpp"
#include "driver/defaults_file.hpp"
#include "driver/formats.hpp"
#include "driver/link_emitters.hpp"
#include "driver/options.hpp"
#include "driver/output_file.hpp"
#include "driver/pathspec.hpp"
#include "driver/run_state.hpp"
#include "driver/unsupported.hpp"
#include "iso9660/path_table_writer.hpp"
#include "multi/multisession.hpp"
#include "output/output_sink.hpp"
#include "scan/charset_hooks.hpp"
#include "scan/pattern_lists.hpp"
#include "scan/scan.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/privileges.hpp"
#include "tree/attributes.hpp"
#include "tree/directories.hpp"
#include "tree/finish.hpp"
#include "tree/tree.hpp"

namespace dp {

namespace {

// Memory growth of the run, for the final statistics.
size_t heap_top() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Reopens standard error onto the log file, after announcing it on the
// original standard error.
void redirect_to_log(const settings& opts) {
    const char* path = opts.log_file->c_str();
    FILE* probe = fopen(path, "w");
    if (!probe) fatal_sys("can't open logfile: %s\n", path);
    fclose(probe);
    plain_message("re-directing all messages to %s\n", path);
    flush_messages();
    if (!freopen(path, "w", stderr)) {
        message_stream = stderr;
        fatal_sys("can't open logfile: %s\n", path);
    }
    // Unbuffered, as standard error always is: each message is written when
    // its call returns, and one that cannot be written stops the run there.
    setvbuf(stderr, nullptr, _IONBF, 0);
    message_stream = stderr;
    if (opts.verbose > 1) {
        for (const std::string& arg : opts.arguments) plain_message("%s ", arg.c_str());
        plain_message("\n%s\n", version_line().c_str());
    }
}

// SOURCE_DATE_EPOCH, when set, must be a whole number of seconds since 1970.
void read_source_date_epoch(settings& opts) {
    const char* text = getenv("SOURCE_DATE_EPOCH");
    if (!text) return;
    errno = 0;
    char* end = nullptr;
    long long value = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < 0 ||
        value > static_cast<long long>(INT32_MAX))
        fatal("SOURCE_DATE_EPOCH must be a whole number of seconds since 1970: '%s'\n", text);
    opts.source_date_epoch = static_cast<time_t>(value);
}

// An output image that exists already may lie in a source tree: the scan
// leaves it out.
void note_output_image(const settings& opts, scan_state& state) {
    struct stat st;
    if (!opts.output || stat(opts.output->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    state.exclude_output = true;
    state.output_device = static_cast<uint64_t>(st.st_dev);
    state.output_inode = static_cast<uint64_t>(st.st_ino);
}

// Program name, the defaults file and the options.
void read_options(run_state& run) {
    program_name = run.argc > 0 && run.argv[0] ? run.argv[0] : "?";
    message_stream = stderr;
    // A setuid installation keeps its rights only for opening a drive.
    suspend_privileges();
    if (run.argc < 2) {
        warning("Missing pathspec.\n");
        print_usage(1);
    }
    read_defaults_file(run.argv[0], run.opts);
    parse_options(run.argc, run.argv, run.opts);
}

// SOURCE_DATE_EPOCH, what the formats read as soon as the options are
// known, and the character sets.
void read_settings(run_state& run) {
    read_source_date_epoch(run.opts);
    for_each_format(run, &format_row::after_options);
    run.chosen = select_charsets(run.charsets, run.opts);  // registers the built-in sets
}

// The previous session: a drive named by -M first, opened with the
// installation's rights (their one use), then an image file with the
// user's; then those rights are given up for good. An output that is the
// previous session is refused before the scan.
void open_previous_session(run_state& run) {
    with_privileges([&run] {
        open_session_drive(run.opts, run.previous);
        return true;
    });
    open_session_source(run.opts, run.previous);
    drop_privileges();
    run.session_id = identify_session_file(run.previous);
    refuse_existing_session_output(run.opts, run.session_id);
    run.heap_mark = heap_top();
}

// Derived settings and the checks that need the sets and the session.
void check_settings(run_state& run) {
    const settings& opts = run.opts;
    bool hide_joliet = !opts.hide_joliet_patterns.empty() || !opts.hide_joliet_lists.empty();
    bool hide_hfs = !opts.hide_hfs_patterns.empty() || !opts.hide_hfs_lists.empty();
    apple_state& apple = run.apple;
    apple.input_set = run.chosen.input;  // Unix names are in the input set
    apple.hfs_output_set = run.chosen.hfs_output;
    apply_group_b(run.opts, hide_joliet, hide_hfs, [&apple](settings& o) {
        apple_setup(apple, o.map_file.value_or(""), 0, o.apple_formats);
    });
}

// The path list, the first path specification, the stream-file refusals and the
// log file.
void open_path_specifications(run_state& run) {
    const settings& opts = run.opts;
    pathspec_source& specs = run.specs;
    specs.argc = run.argc;
    specs.argv = run.argv;
    specs.index = opts.first_pathspec;
    if (opts.path_list) {
        if (*opts.path_list == "-") {
            specs.path_list = stdin;
        } else {
            specs.path_list = fopen(opts.path_list->c_str(), "r");
            if (!specs.path_list)
                fatal_sys("Unable to open pathname list %s.\n", opts.path_list->c_str());
        }
    }
    run.have_spec = next_pathspec(specs, run.first_spec);
    if (!run.have_spec && !opts.check_session && !opts.stream_media_size) {
        warning("Missing pathspec.\n");
        print_usage(1);
    }
    if (run.have_spec && specs.index >= run.argc && !opts.stream_media_size)
        specs.already_fetched = true;
    if (opts.stream_media_size) check_group_c(opts);
    refuse_unsupported_options(opts);
    if (opts.log_file) redirect_to_log(opts);
}

// The scan's hooks, the first source's directory and the root directory.
void prepare_scan(run_state& run) {
    const settings& opts = run.opts;
    image_tree& tree = run.tree;
    tree.dir_inodes.set_caching(opts.cache_inodes > 0);
    tree.file_extents.set_caching(opts.cache_inodes > 0);
    if (run.have_spec) run.root_path = pathspec_source_path(opts, run.first_spec);
    fill_pattern_lists(run.patterns, opts);
    run.scan.hooks.filters = &run.filters;
    for_each_format(run, &format_row::install_scan_hooks);
    run.iso_charsets = make_iso_charset_hook(run.chosen);
    install_iso_charset_hook(run.scan, run.iso_charsets);
    note_output_image(opts, run.scan);
    if (run.have_spec) {
        file_attributes root_attrs;
        if (get_followed_attributes(opts, run.root_path, root_attrs) == 0)
            tree.dir_inodes.remember_dir_inode(root_attrs.device, root_attrs.inode);
    }
    tree_entry* root_entry = tree.new_entry();
    // The numbers of -C; the old descriptor and its extensions.
    prepare_previous_session(opts, run.previous, run.session_counters);
    find_or_create_dir(opts, tree, run.scan.hooks, nullptr, "", root_entry, true);
    for_each_format(run, &format_row::at_root);
}

// Every path specification is placed in the tree. One of which nothing could be
// read fails the run, before the output is opened.
void scan_sources(run_state& run) {
    const settings& opts = run.opts;
    int placed = 0;
    int unreadable_specs = 0;
    if (!opts.check_session) {
        std::string spec;
        while (next_pathspec(run.specs, spec)) {
            if (!place_pathspec(opts, run.tree, run.scan, spec)) ++unreadable_specs;
            ++placed;
            ++run.specs.index;
        }
    }
    if (run.specs.path_list && run.specs.path_list != stdin) fclose(run.specs.path_list);
    if (unreadable_specs > 0) {
        report_unreadable(run.scan);
        throw program_exit{1};
    }
    if (placed == 0 && !opts.check_session && !opts.stream_media_size) {
        warning("No pathnames found.\n");
        print_usage(1);
    }
}

// What the formats do once every source is in the tree; then no pattern is
// matched any more.
void complete_tree(run_state& run) {
    for_each_format(run, &format_row::after_scan);
    release_pattern_lists(run.patterns);
}

// The ISO9660 tree's names, order and sizes, then the formats' trees.
void finish_trees(run_state& run) {
    int failures =
        finish_tree(run.opts, run.tree, run.tree.root_dir, run.finished, &run.scan.hooks);
    if (failures != 0) fatal("ISO9660/Rock Ridge tree sort failed.\n");
    for_each_format(run, &format_row::finish);
    run.tree.root_dir->self_entry = run.tree.root_dir->entries;
    // No name is looked up in the finished tree: its indexes make room for
    // the layout's records.
    release_name_indexes(run.tree.root_dir);
}

// The build context, each format's state, the chain and its placement.
void lay_out(run_state& run) {
    const settings& opts = run.opts;
    build_context& ctx = run.ctx;
    ctx.counters = run.session_counters;
    ctx.build_time = image_clock(opts);
    for_each_format(run, &format_row::prepare_emitters);
    if (run.tree.root_snapshot) ctx.iso.root_mtime = run.tree.root_snapshot->mtime;
    ctx.iso.path_table_bytes = run.finished.path_table_bytes;
    ctx.iso.path_table_sectors = path_table_sector_count(run.finished.path_table_bytes);
    run.sink = std::make_unique<output_sink>(opts, ctx.counters, run.output.stream,
                                             opts.output.value_or(""));
    link_emitters(ctx, run.formats, run.chain);
    run.chain.place(ctx.counters);
}

// -print-size ends the run once the image is laid out.
void print_size(run_state& run) {
    const layout_counters& counters = run.ctx.counters;
    uint32_t session_size = counters.next_free_sector - counters.session_origin;
    if (run.opts.verbose > 0)
        plain_message("Total extents scheduled to be written = %u\n", session_size);
    report_unreadable(run.scan);
    fprintf(stdout, "%u\n", session_size);
    fflush(stdout);
    throw program_exit{0};
}

// What depends on the layout is built, then every emitter writes.
void write_image(run_state& run) {
    run.chain.finalize();
    run.chain.write_pass(run.ctx.counters, *run.sink, run.opts.verbose);
    run.sink->finish();
    close_output(run.output);
}

// The final statistics. The image is complete, but a source that changed
// while it was made may have a wrong copy in it (each one was named in a
// warning): the status is then 1.
int report(run_state& run) {
    const layout_counters& counters = run.ctx.counters;
    if (run.opts.verbose > 0) {
        plain_message("Max brk space used %x\n", static_cast<unsigned>(heap_top() - run.heap_mark));
        plain_message("%u extents written (%u Mb)\n", counters.next_free_sector,
                      counters.next_free_sector / 512);
    }
    report_unreadable(run.scan);
    flush_messages();
    return run.ctx.changed_sources != 0 ? 1 : 0;
}

// The phases; `doing` names the one under way, for the message when memory
// runs out.
int run_phases(run_state& run, const char*& doing) {
    doing = "reading the options";
    read_options(run);
    // -report-boot reads an image instead of making one.
    if (run.opts.report_boot)
        return run_boot_report(*run.opts.report_boot, run.opts.report_boot_dir);
    read_settings(run);
    open_previous_session(run);
    check_settings(run);
    open_path_specifications(run);
    doing = "scanning the source trees";
    prepare_scan(run);
    scan_sources(run);
    doing = "merging the previous session";
    complete_tree(run);
    doing = "sorting the directories";
    finish_trees(run);
    run.output = open_output(run.opts, run.session_id);
    doing = "laying out the image";
    lay_out(run);
    if (run.opts.print_size) print_size(run);
    doing = "writing the image";
    write_image(run);
    return report(run);
}

}  // namespace

int run(int argc, char** argv) {
    const char* doing = "starting";
    try {
        auto state = std::make_unique<run_state>(argc, argv);
        return run_phases(*state, doing);
    } catch (const std::bad_alloc&) {
        // The run's records are gone with its state: the message has the
        // memory it needs.
        fatal_code(ENOMEM, "out of memory while %s\n", doing);
    }
}

}  // namespace dp
