#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/spdx.sh on a small repository of its own: each kind of source file gets the
# licence line in its own comment form below whatever must stay first, other files and
# untracked ones are left alone, modes survive, a second run changes nothing, and
# --check lists exactly the files that lack the line.
#   spdx_test.sh SPDX_SCRIPT
set -euo pipefail
spdx=$(realpath "$1")
# shellcheck source=packaging/tests/common.sh
source "$(dirname "$0")/common.sh"
repo=$scratch/repo

# File, its content, and its first lines once marked ("=" when it must stay as it is).
cases=(
  a.cpp $'int main() {}\n' $'// SPDX-License-Identifier: MIT\nint main() {}'
  .ci/run $'#!/usr/bin/env bash\necho hi\n' $'#!/usr/bin/env bash\n# SPDX-License-Identifier: MIT\necho hi'
  tool.py $'#!/usr/bin/python3\n# -*- coding: utf-8 -*-\nx = 1\n' $'#!/usr/bin/python3\n# -*- coding: utf-8 -*-\n# SPDX-License-Identifier: MIT\nx = 1'
  plain.py $'x = 1\n' $'# SPDX-License-Identifier: MIT\nx = 1'
  form.ui $'<?xml version="1.0"?>\n<ui/>\n' $'<?xml version="1.0"?>\n<!-- SPDX-License-Identifier: MIT -->\n<ui/>'
  bare.xml $'<component/>\n' $'<!-- SPDX-License-Identifier: MIT -->\n<component/>'
  sub/CMakeLists.txt $'project(x)\n' $'# SPDX-License-Identifier: MIT\nproject(x)'
  page.1.in $'.TH X 1\n' $'.\\" SPDX-License-Identifier: MIT\n.TH X 1'
  marked.h $'#pragma once\n// SPDX-License-Identifier: MIT\n' "="
  README.md $'# Read me\n' "="
  notes $'no shebang here\n' "="
  notes.txt $'#!/usr/bin/env bash, quoted in a text file\n' "="
)
git init -q "$repo"
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  mkdir -p "$repo/$(dirname "${cases[i]}")"
  printf '%s' "${cases[i + 1]}" >"$repo/${cases[i]}"
done
chmod 755 "$repo/.ci/run"
git -C "$repo" add .
printf 'int x;\n' >"$repo/untracked.cpp"

want_listed=$(for ((i = 0; i < ${#cases[@]}; i += 3)); do
  [[ ${cases[i + 2]} == "=" ]] || echo "${cases[i]}"
done | sort)
listed=$(bash "$spdx" --check "$repo" 2>/dev/null | sort) && fail "--check passed on unmarked files"
[[ $listed == "$want_listed" ]] || fail "--check listed: $listed"

bash "$spdx" "$repo" >/dev/null
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  file=${cases[i]}
  want=${cases[i + 2]}
  [[ $want == "=" ]] && want=${cases[i + 1]%$'\n'}
  got=$(head -n "$(wc -l <<<"$want")" "$repo/$file")
  [[ $got == "$want" ]] || fail "$file begins: $got"
  [[ $(wc -l <"$repo/$file") -le $(($(printf '%s' "${cases[i + 1]}" | wc -l) + 1)) ]] ||
    fail "$file grew by more than one line"
done
[[ -x $repo/.ci/run ]] || fail ".ci/run lost its mode"
[[ $(cat "$repo/untracked.cpp") == 'int x;' ]] || fail "an untracked file was marked"

git -C "$repo" add -u
bash "$spdx" "$repo" >/dev/null
git -C "$repo" diff --quiet || fail "a second run changed: $(git -C "$repo" diff --stat)"
bash "$spdx" --check "$repo" >/dev/null || fail "--check fails after marking"

finish "spdx checks held"
