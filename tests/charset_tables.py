#!/usr/bin/env python3
"""Checks that the committed character-set tables are what the generator writes.

Usage: charset_tables.py REPOSITORY_ROOT

Runs tools/gen_charsets.py into a temporary folder and compares every file it
writes with src/charset/tables/, both ways: a file that differs, one the
generator no longer writes and one it writes that is not committed all count.
"""

import difflib
import os
import subprocess
import sys
import tempfile

# The first lines of each file's difference are shown, enough to see what
# changed.
diff_lines_shown = 40


def main():
    root = sys.argv[1]
    committed = os.path.join(root, "src", "charset", "tables")
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.executable, os.path.join(root, "tools", "gen_charsets.py"), out],
                       check=True)
        generated = os.path.join(out, "src", "charset", "tables")
        names = set(os.listdir(committed)) | set(os.listdir(generated))
        faults = 0
        for name in sorted(names):
            old = os.path.join(committed, name)
            new = os.path.join(generated, name)
            if not os.path.exists(new):
                print(f"{name}: committed but no longer generated")
            elif not os.path.exists(old):
                print(f"{name}: generated but not committed")
            else:
                with open(old, encoding="ascii") as f:
                    old_lines = f.readlines()
                with open(new, encoding="ascii") as f:
                    new_lines = f.readlines()
                if old_lines == new_lines:
                    continue
                diff = list(difflib.unified_diff(
                    old_lines, new_lines, f"committed/{name}", f"generated/{name}", n=1))
                sys.stdout.writelines(diff[:diff_lines_shown])
                if len(diff) > diff_lines_shown:
                    print(f"... {len(diff) - diff_lines_shown} more lines of difference")
            faults += 1
    if faults:
        print(f"{faults} of {len(names)} files differ; run tools/gen_charsets.py and commit")
        return 1
    print(f"{len(names)} files as generated")
    return 0


if __name__ == "__main__":
    sys.exit(main())
