#include "driver/main_sequence.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "apple/apple.hpp"
#include "apple/apple_hooks.hpp"
#include "boot/eltorito.hpp"
#include "boot/sun_label_emitter.hpp"
#include "charset/charset.hpp"
#include "driver/defaults_file.hpp"
#include "driver/link_emitters.hpp"
#include "driver/options.hpp"
#include "driver/pathspec.hpp"
#include "driver/settings.hpp"
#include "driver/unsupported.hpp"
#include "hfs/hybrid_build.hpp"
#include "joliet/joliet_state.hpp"
#include "joliet/joliet_tree.hpp"
#include "layout/build_context.hpp"
#include "layout/emitter_chain.hpp"
#include "layout/output_sink.hpp"
#include "multi/merge.hpp"
#include "multi/multisession.hpp"
#include "rock/install_hooks.hpp"
#include "support/diagnostics.hpp"
#include "support/privileges.hpp"
#include "support/sectors.hpp"
#include "support/temporary_output.hpp"
#include "tree/charset_hooks.hpp"
#include "tree/directories.hpp"
#include "tree/finish.hpp"
#include "tree/pattern_lists.hpp"
#include "tree/relocate.hpp"
#include "tree/scan.hpp"
#include "tree/tree.hpp"
#include "udf/dvd_hooks.hpp"

namespace dp {

namespace {

// Memory growth of the run, for the final statistics.
size_t heap_top() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Sector count of a path table: whole sectors, then rounded up to even.
uint32_t path_table_sector_count(uint32_t bytes) {
    uint32_t sectors = static_cast<uint32_t>(sectors_for(bytes));
    return (sectors + 1) & ~1u;
}

// Reopens standard error onto the log file, after announcing it on the
// original standard error.
void redirect_to_log(const settings& opts) {
    const char* path = opts.log_file.c_str();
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
    opts.has_source_date_epoch = true;
}

// The image file the previous session is read from, by device and inode.
struct session_file {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

session_file identify_session_file(const old_session& previous) {
    session_file id;
    struct stat st;
    if (previous.fd >= 0 && fstat(previous.fd, &st) == 0 && S_ISREG(st.st_mode))
        id = {true, st.st_dev, st.st_ino};
    return id;
}

// Writing the image over the previous session's file (by its own name, a
// hard link or a symbolic link) would destroy the data the new session
// points at.
void refuse_session_as_output(const settings& opts, const session_file& session,
                              const struct stat& output) {
    if (session.known && output.st_dev == session.device && output.st_ino == session.inode)
        fatal(
            "The image file %s is the previous session image %s; writing it would destroy "
            "that session.\n",
            opts.output.c_str(), opts.previous_session.c_str());
}

// An output image that exists already may lie in a source tree: the scan
// leaves it out.
void note_output_image(const settings& opts, scan_state& state) {
    struct stat st;
    if (!opts.has_output || stat(opts.output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    state.exclude_output = true;
    state.output_device = static_cast<uint64_t>(st.st_dev);
    state.output_inode = static_cast<uint64_t>(st.st_ino);
}

FILE* open_direct_output(const settings& opts, const session_file& session);

// Where the image goes. A regular output file (or a new one) is written
// under a temporary name beside it and renamed over it once complete, so
// that a failed or interrupted run leaves an existing file as it was;
// devices, pipes and standard output are written directly.
struct output_target {
    FILE* stream = nullptr;
    std::string final_path;  // the file the temporary one becomes
    std::string temp_path;   // empty: the output is written directly
};

// The file a regular output (or a new one) is at: through a symbolic link
// the file it leads to, so that the link stays. False: written directly.
bool regular_output_path(const std::string& output, std::string& final_path) {
    // /dev/stdout, /dev/fd/N and the like name a descriptor already open
    // (perhaps in append mode): written directly.
    if (output.rfind("/dev/", 0) == 0 || output.rfind("/proc/", 0) == 0) return false;
    struct stat st;
    if (lstat(output.c_str(), &st) != 0) {
        final_path = output;
        return errno == ENOENT;
    }
    if (S_ISLNK(st.st_mode)) {
        char* target = realpath(output.c_str(), nullptr);
        if (!target) return false;
        final_path = target;
        free(target);
        return stat(final_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    final_path = output;
    return S_ISREG(st.st_mode);
}

output_target open_output(const settings& opts, const session_file& session) {
    output_target target;
    if (opts.print_size) {
        target.stream = fopen("/dev/null", "wb");
        if (!target.stream) fatal_sys("Unable to open /dev/null\n");
        return target;
    }
    // -split-output writes pieces of its own (each under a temporary name
    // until the image is complete); the named file is removed at the end.
    if (opts.has_output && opts.split_output) {
        target.stream = fopen("/dev/null", "wb");
        if (!target.stream) fatal_sys("Unable to open /dev/null\n");
        return target;
    }
    if (opts.has_output && regular_output_path(opts.output, target.final_path)) {
        // Where no file can be made beside it (a directory this process may
        // not write to), the output is written directly, as a device is.
        int fd = create_temporary_output(target.final_path, target.temp_path);
        if (fd >= 0) {
            target.stream = fdopen(fd, "wb");
            if (!target.stream) fatal_sys("Unable to open disc image file\n");
            return target;
        }
        target.temp_path.clear();
    }
    target.stream = open_direct_output(opts, session);
    return target;
}

FILE* open_direct_output(const settings& opts, const session_file& session) {
    if (opts.has_output) {
        // Opened first and truncated only once it is known not to be the
        // previous session.
        int fd = open(opts.output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) fatal_sys("Unable to open disc image file\n");
        struct stat st;
        if (fstat(fd, &st) != 0) fatal_sys("Unable to open disc image file\n");
        refuse_session_as_output(opts, session, st);
        // An empty file is left as it is: on some file systems (ext4)
        // truncating even an empty file makes its close wait for the
        // writeback of everything written to it.
        if (S_ISREG(st.st_mode) && st.st_size != 0 && ftruncate(fd, 0) != 0)
            fatal_sys("Unable to open disc image file\n");
        FILE* out = fdopen(fd, "wb");
        if (!out) fatal_sys("Unable to open disc image file\n");
        return out;
    }
    return stdout;
}

// The phases; `doing` names the one under way, for the message when memory
// runs out.
int run_phases(int argc, char** argv, const char*& doing) {
    doing = "reading the options";
    // 1-4: program name, the defaults file, the options.
    program_name = argc > 0 && argv[0] ? argv[0] : "?";
    message_stream = stderr;
    // A setuid installation keeps its rights only for opening a drive.
    suspend_privileges();
    settings opts;
    if (argc < 2) {
        warning("Missing pathspec.\n");
        print_usage(1);
    }
    read_defaults_file(argv[0], opts);
    parse_options(argc, argv, opts);
    read_source_date_epoch(opts);
    // The Sun label's boot images are checked as soon as the options are read.
    std::unique_ptr<sun_label_state> sun_label = setup_sun_label(opts);

    // 5: character sets.
    charset_registry charsets;  // select_charsets registers the built-in sets
    charset_choice chosen = select_charsets(charsets, opts);

    // 6-7: the previous session: a drive named by -M first, opened with the
    // installation's rights (their one use), then an image file with the
    // user's; then those rights are given up for good.
    old_session previous;
    with_privileges([&] {
        open_session_drive(opts, previous);
        return true;
    });
    open_session_source(opts, previous);
    drop_privileges();
    // An output that is the previous session is refused before the scan.
    session_file session_id = identify_session_file(previous);
    if (struct stat st; opts.has_output && stat(opts.output.c_str(), &st) == 0)
        refuse_session_as_output(opts, session_id, st);
    size_t heap_mark = heap_top();

    // 8: derived settings and checks that need the sets and the session.
    bool hide_joliet = !opts.hide_joliet_patterns.empty() || !opts.hide_joliet_lists.empty();
    bool hide_hfs = !opts.hide_hfs_patterns.empty() || !opts.hide_hfs_lists.empty();
    // The Apple module's state lives for the whole run.
    apple_state apple(opts);
    apple.input_set = chosen.input;  // Unix names are in the input set
    apple.hfs_output_set = chosen.hfs_output;
    apply_group_b(opts, hide_joliet, hide_hfs,
                  [&apple](settings& o) { apple_setup(apple, o.map_file, 0, o.apple_formats); });

    // 9: the path list.
    pathspec_source specs;
    specs.argc = argc;
    specs.argv = argv;
    specs.index = opts.first_pathspec;
    if (opts.has_path_list) {
        if (opts.path_list == "-") {
            specs.path_list = stdin;
        } else {
            specs.path_list = fopen(opts.path_list.c_str(), "r");
            if (!specs.path_list)
                fatal_sys("Unable to open pathname list %s.\n", opts.path_list.c_str());
        }
    }

    // 10: the first specification.
    std::string first_spec;
    bool have_spec = next_pathspec(specs, first_spec);
    if (!have_spec && !opts.has_check_session && !opts.has_stream_media_size) {
        warning("Missing pathspec.\n");
        print_usage(1);
    }
    if (have_spec && specs.index >= argc && !opts.has_stream_media_size)
        specs.already_fetched = true;

    // 11: stream-file refusals.
    if (opts.has_stream_media_size) check_group_c(opts);
    refuse_unsupported_options(opts);

    // 12: with Rock Ridge, the extension reference block is the fixed "ER"
    // record that the "Extension record" emitter writes.

    // 13: the log file.
    if (opts.has_log_file) redirect_to_log(opts);

    doing = "scanning the source trees";
    // 14: prepare the root.
    image_tree tree;
    tree.dir_inodes.set_caching(opts.cache_inodes > 0);
    tree.file_extents.set_caching(opts.cache_inodes > 0);
    scan_state state;
    pattern_lists patterns;
    fill_pattern_lists(patterns, opts);
    install_pattern_hooks(state.hooks, patterns);
    install_rock_ridge_hooks(opts, chosen, state.hooks);
    install_relocation_hooks(state.hooks);
    if (opts.dvd_video) install_dvd_video_hooks(state.hooks, tree);
    if (opts.apple_active) install_apple_hooks(apple, state.hooks);
    iso_charset_hook iso_charsets = make_iso_charset_hook(chosen);
    install_iso_charset_hook(state, iso_charsets);
    note_output_image(opts, state);
    eltorito_state boot;
    if (have_spec) {
        std::string root_path = pathspec_source_path(opts, first_spec);
        if (opts.eltorito) {
            check_boot_entries(opts);
            note_catalog_path(opts, state.hooks, root_path, boot);
        }
        file_attributes root_attrs;
        if (get_followed_attributes(opts, root_path, root_attrs) == 0)
            tree.dir_inodes.remember_dir_inode(root_attrs.device, root_attrs.inode);
    }
    tree_entry* root_entry = tree.new_entry();

    // 15-16: the numbers of -C; the old descriptor and its extensions.
    layout_counters session_counters;
    prepare_previous_session(opts, previous, session_counters);

    // 17: the root directory.
    find_or_create_dir(opts, tree, state, nullptr, "", root_entry, true);
    if (opts.apple_active && opts.has_root_info)
        apple_root_info(apple, *tree.root_dir, opts.root_info);

    // 18-20: place every specification.
    int placed = 0;
    int unreadable_specs = 0;
    if (!opts.has_check_session) {
        std::string spec;
        while (next_pathspec(specs, spec)) {
            if (!place_pathspec(opts, tree, state, spec)) ++unreadable_specs;
            ++placed;
            ++specs.index;
        }
    }
    if (specs.path_list && specs.path_list != stdin) fclose(specs.path_list);
    // A specification of which nothing could be read fails the run, before
    // the output is opened.
    if (unreadable_specs > 0) {
        report_unreadable(state);
        throw program_exit{1};
    }
    if (placed == 0 && !opts.has_check_session && !opts.has_stream_media_size) {
        warning("No pathnames found.\n");
        print_usage(1);
    }
    doing = "merging the previous session";
    // 21: the previous session joins the tree.
    merge_previous_session(opts, tree, previous, &iso_charsets);
    // 22: the Apple mapping and magic data are no longer needed.
    if (opts.apple_active) apple_cleanup(apple);

    // 23: a relocation directory whose contents are all hidden is hidden.
    if (tree.relocation_dir && (!opts.hide_patterns.empty() || !opts.hide_lists.empty()))
        hide_empty_relocation_dir(tree);

    // 24: the El Torito boot catalog.
    if (opts.eltorito) add_boot_catalog(opts, tree, state, boot);

    // 25: no pattern is matched after the scan.
    release_pattern_lists(patterns);

    doing = "sorting the directories";
    // 26-28: finish the tree.
    finish_results finished;
    int failures = finish_tree(opts, tree, tree.root_dir, finished, &state);
    if (failures != 0) fatal("ISO9660/Rock Ridge tree sort failed.\n");
    // 27: the Joliet order and sizes (UDF reads them too).
    joliet_naming joliet{opts, *chosen.input, chosen.mac_names, {}};
    joliet_results joliet_finished;
    if (opts.joliet || opts.udf) {
        failures += finish_joliet_tree(joliet, tree, joliet_finished);
        if (failures != 0) fatal("Joliet tree sort failed.\n");
    }
    tree.root_dir->self_entry = tree.root_dir->entries;
    // No name is looked up in the finished tree: its indexes make room for
    // the layout's records.
    release_name_indexes(tree.root_dir);

    // 29: the output.
    output_target output = open_output(opts, session_id);
    FILE* out = output.stream;

    doing = "laying out the image";
    // 30-31: path tables, the chain and its placement.
    build_context ctx(opts, tree);
    ctx.counters = session_counters;
    ctx.build_time = image_clock(opts);
    ctx.sun_label = std::move(sun_label);
    if (opts.dvd_video) ctx.dvd_video = make_dvd_video_hooks();
    if (opts.hfs || !opts.prep_boot.empty()) ctx.hybrid = make_hybrid_state(opts);
    if (opts.has_previous_session)
        ctx.fix_old_relocations = [&previous](image_tree& t) { fix_old_relocations(previous, t); };
    if (state.have_root_snapshot) ctx.iso.root_mtime = state.root_snapshot.mtime;
    ctx.iso.path_table_bytes = finished.path_table_bytes;
    ctx.iso.path_table_sectors = path_table_sector_count(finished.path_table_bytes);
    joliet_state& joliet_layout = joliet_state_of(ctx);
    joliet_layout.naming = &joliet;
    joliet_layout.path_table_bytes = joliet_finished.path_table_bytes;
    joliet_layout.path_table_sectors = path_table_sector_count(joliet_finished.path_table_bytes);
    output_sink sink(opts, ctx.counters, out, opts.output);
    emitter_chain chain;
    link_emitters(ctx, chain);
    chain.place(ctx.counters);

    // 32: -print-size ends here.
    uint32_t session_size = ctx.counters.next_free_sector - ctx.counters.session_origin;
    if (opts.print_size) {
        if (opts.verbose > 0)
            plain_message("Total extents scheduled to be written = %u\n", session_size);
        report_unreadable(state);
        fprintf(stdout, "%u\n", session_size);
        fflush(stdout);
        throw program_exit{0};
    }

    doing = "writing the image";
    // 33-34: build what depends on the layout, write and report.
    chain.finalize();
    chain.write_pass(ctx.counters, sink, opts.verbose);
    sink.finish();
    if (out != stdout) {
        if (fclose(out) != 0) fatal_sys("cannot close the image file\n");
    } else if (fflush(stdout) != 0) {
        fatal_sys("cannot write the image to standard output\n");
    }
    if (!output.temp_path.empty() && !install_temporary_output(output.temp_path, output.final_path))
        fatal_sys("cannot rename the image file to '%s'\n", output.final_path.c_str());
    if (opts.verbose > 0) {
        plain_message("Max brk space used %x\n", static_cast<unsigned>(heap_top() - heap_mark));
        plain_message("%u extents written (%u Mb)\n", ctx.counters.next_free_sector,
                      ctx.counters.next_free_sector / 512);
    }
    report_unreadable(state);
    flush_messages();
    // The image is complete, but a source that changed while it was made
    // may have a wrong copy in it (each one was named in a warning).
    return ctx.changed_sources != 0 ? 1 : 0;
}

}  // namespace

int run(int argc, char** argv) {
    const char* doing = "starting";
    try {
        return run_phases(argc, argv, doing);
    } catch (const std::bad_alloc&) {
        // The run's records are gone with the phases' scope: the message
        // has the memory it needs.
        fatal_code(ENOMEM, "out of memory while %s\n", doing);
    }
}

}  // namespace dp
