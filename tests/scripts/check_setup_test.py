#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""scripts/check_setup.py takes the words a shell would run for programs, and never the
text of a here-document or of a quoted argument that runs over several lines (the
README's `python3 -c "` examples), even where a program of such a word's name is
installed: ImageMagick's `import`, say, which would otherwise be taken as a program the
README needs."""
import importlib.util
import os
import stat
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
spec = importlib.util.spec_from_file_location("check_setup",
                                              os.path.join(TOP, "scripts", "check_setup.py"))
check_setup = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_setup)

EXAMPLE = '''chromvale-cli stats --indices --regions trial.json trial.png > trial.csv
/usr/bin/python3 -c "
import pandas as pd
t = pd.read_csv('trial.csv')
print(t[['region', 'green_share']].to_string(index=False))"
awk -F, '
  NR > 1 { sum += $2 }
  END { print sum }' trial.csv | sort
cat > notes.txt <<'TXT'
import this too
TXT
echo "a \\" quote" && gzip notes.txt  # a comment, then a quoted word: "ls
tar cf all.tar notes.txt.gz
'''

CASES = [
    (EXAMPLE, {"chromvale-cli", "/usr/bin/python3", "awk", "sort", "cat", "echo", "gzip", "tar"}),
    ("x=1 exec env LC_ALL=C make -j3 'a # b' # c\n", {"make"}),
    ("if [ -f a ]; then\n  rm a\nfi\n", {"[", "rm", "fi"}),
]


def main() -> int:
    failures = []
    for text, expected in CASES:
        got = check_setup.shell_programs(text)
        if got != expected:
            failures.append(f"{text!r}: {sorted(got)} instead of {sorted(expected)}")
    # With a program named import on the machine, the example still needs none of it.
    with tempfile.TemporaryDirectory() as folder:
        fake = os.path.join(folder, "import")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(fake, stat.S_IRWXU)
        check_setup.DEBIAN_PATH = folder + os.pathsep + check_setup.DEBIAN_PATH
        needs = check_setup.program_paths(
            {p: "README.md (an example)" for p in check_setup.shell_programs(EXAMPLE)})
        if fake in needs:
            failures.append(f"the example is taken to run {fake}")
        if check_setup.program_paths({"import": "a test"}) != {fake: "a test (runs import)"}:
            failures.append("a program named on its own is not found where it is installed")
    for f in failures:
        print("FAILED:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
