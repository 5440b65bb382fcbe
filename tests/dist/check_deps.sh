#!/usr/bin/env bash
# check_deps.sh FILE: fails when a one-file program needs a shared library
# that the host does not bring. A Linux program may need only the C library
# (libc, libm, the dynamic loader, and the pieces older glibc kept apart); a
# Windows program only DLLs that ship with Windows. Prints what it found.
set -euo pipefail
export LC_ALL=C
file=${1:?usage: check_deps.sh FILE}
[ -f "$file" ] || { echo "$file: no such file" >&2; exit 2; }

bad=0
check() {  # check ALLOWED_PATTERN NAME...
    local allowed=$1
    shift
    for name in "$@"; do
        if [[ ${name,,} =~ ^($allowed)$ ]]; then
            echo "allowed: $name"
        else
            echo "not allowed: $name"
            bad=1
        fi
    done
}

case "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" in
7f454c46)  # ELF
    out=$(readelf -d "$file")
    mapfile -t needed < <(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$out")
    check 'libc\.so\.6|libm\.so\.6|ld-linux-x86-64\.so\.2|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1' "${needed[@]}"
    ;;
4d5a*)  # MZ: a PE executable
    objdump=$(command -v x86_64-w64-mingw32-objdump || command -v objdump)
    out=$("$objdump" -p "$file")
    mapfile -t needed < <(sed -n 's/^[[:space:]]*DLL Name: *\(.*\)$/\1/p' <<<"$out")
    [ ${#needed[@]} -gt 0 ] || { echo "$file: no import table found" >&2; exit 1; }
    check 'kernel32\.dll|kernelbase\.dll|ntdll\.dll|msvcrt\.dll|ucrtbase\.dll|api-ms-win-[a-z0-9-]+\.dll|user32\.dll|advapi32\.dll|shell32\.dll|shlwapi\.dll|ole32\.dll|oleaut32\.dll|ws2_32\.dll|mswsock\.dll|iphlpapi\.dll|bcrypt\.dll|crypt32\.dll|secur32\.dll|userenv\.dll|version\.dll' "${needed[@]}"
    ;;
*)
    echo "$file: neither an ELF nor a PE executable" >&2
    exit 2
    ;;
esac
exit $bad
