#!/usr/bin/env bash
# Checks that the C++ sources keep the repository's format (.clang-format,
# clang-format 14), naming rule (.clang-tidy) and include boundaries (each
# library of src/ includes only the headers of what it links,
# scripts/check-includes.py): lists every finding, and fails when there is one.
#   scripts/check-style.sh [BUILD_DIR]
# BUILD_DIR holds the compile_commands.json and link_map.json of a native
# build (default build-test); only the project's own .cpp files listed there
# are named-checked, so a host's files are checked by a build for that host.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${1:-build-test}
JOBS=${JOBS:-2}
FORMAT=$(command -v clang-format-14 || command -v clang-format)
TIDY=$(command -v clang-tidy-14 || command -v clang-tidy)
status=0

started=$SECONDS
mapfile -d '' sources < <(git ls-files -z -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'tools/*.cpp' 'tools/*.hpp')
echo "clang-format: ${#sources[@]} files"
if ! printf '%s\0' "${sources[@]}" | xargs -0 -n 40 -P "$JOBS" "$FORMAT" --dry-run -Werror --style=file; then
    echo "check-style: files differ from .clang-format (apply: clang-format-14 -i FILE)" >&2
    status=1
fi

db="$BUILD/compile_commands.json"
if [ ! -f "$db" ]; then
    echo "check-style: no $db (configure the build first)" >&2
    exit 1
fi
# The build's link map says which library may include whose headers.
if ! python3 scripts/check-includes.py "$BUILD/link_map.json"; then
    echo "check-style: includes cross a boundary the build does not link" >&2
    status=1
fi

# The project's own translation units: not generated ones, not dependencies.
mapfile -t units < <(python3 - "$db" "$ROOT" <<'PY'
import json, os, sys
db, root = sys.argv[1], os.path.realpath(sys.argv[2])
seen = set()
for entry in json.load(open(db)):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if rel.split(os.sep)[0] in ("src", "tests", "tools") and path not in seen:
        seen.add(path)
        print(path)
PY
)
echo "clang-tidy: ${#units[@]} files"
# GCC's own warning options in the database mean nothing to clang; findings
# of the naming rule are errors.
if ! printf '%s\n' "${units[@]}" | xargs -n 4 -P "$JOBS" "$TIDY" -p "$BUILD" --quiet \
        --warnings-as-errors='*' --extra-arg=-Wno-unknown-warning-option 2> >(grep -v 'warnings generated' >&2); then
    echo "check-style: names break the rule in .clang-tidy" >&2
    status=1
fi
echo "check-style took $((SECONDS - started)) s"
exit $status
