#!/usr/bin/env python3
"""check_program.py FILE [KIND]: reads a one-file program's headers and fails
unless it is what KIND promises (by default KIND comes from the file's name,
vandrel-KIND):

  linux-x86_64, linux-arm64, linux-armhf
      an ELF executable for that CPU (armhf: 32-bit ARM, hard float) with no
      program interpreter and no needed library, so any Linux runs it;
  macos-arm64, macos-x86_64
      a Mach-O executable for that CPU that loads only libraries every macOS
      has in /usr/lib, carries a code signature (Apple silicon runs nothing
      unsigned; checked on arm64) and the page's files in its asset section.

Prints what it found, one fact a line; exits 1 on a failed check, 2 on a file
it cannot read.
"""
import struct
import sys
import zlib

ELF_MACHINES = {"linux-x86_64": (62, 64), "linux-arm64": (183, 64), "linux-armhf": (40, 32)}
EF_ARM_ABI_FLOAT_HARD = 0x400
PT_DYNAMIC, PT_INTERP = 2, 3
DT_NEEDED = 1

MACHO_CPUS = {"macos-arm64": 0x0100000C, "macos-x86_64": 0x01000007}
MH_MAGIC_64, MH_EXECUTE = 0xFEEDFACF, 2
LC_SEGMENT_64, LC_CODE_SIGNATURE, LC_MAIN, LC_BUILD_VERSION = 0x19, 0x1D, 0x80000028, 0x32
DYLIB_COMMANDS = {0xC: "load", 0x80000018: "weak", 0x8000001F: "reexport", 0x20: "lazy", 0x80000023: "upward"}
# What every macOS release since 11 has in /usr/lib.
MACOS_SYSTEM_LIBRARIES = {"/usr/lib/libSystem.B.dylib", "/usr/lib/libz.1.dylib"}
ASSET_SECTION = ("__TEXT", "__vandrel_assets")


class Checker:
    def __init__(self):
        self.failed = False

    def fact(self, text):
        print(text)

    def check(self, ok, text):
        print(("ok: " if ok else "FAILED: ") + text)
        if not ok:
            self.failed = True


def cstr(raw):
    return raw.split(b"\0", 1)[0].decode("utf-8", "replace")


def check_elf(data, kind, c):
    ei_class = data[4]
    bits = 64 if ei_class == 2 else 32
    end = "<" if data[5] == 1 else ">"
    if bits == 64:
        e_type, e_machine, _, _, e_phoff, _, e_flags, _, e_phentsize, e_phnum = struct.unpack_from(
            end + "HHIQQQIHHH", data, 16)
    else:
        e_type, e_machine, _, _, e_phoff, _, e_flags, _, e_phentsize, e_phnum = struct.unpack_from(
            end + "HHIIIIIHHH", data, 16)
    want_machine, want_bits = ELF_MACHINES[kind]
    c.check(e_machine == want_machine and bits == want_bits,
            f"ELF{bits} machine {e_machine} (want ELF{want_bits} machine {want_machine})")
    c.check(e_type in (2, 3), f"ELF type {e_type} (an executable)")
    if kind == "linux-armhf":
        c.check(bool(e_flags & EF_ARM_ABI_FLOAT_HARD), f"ARM hard-float ABI (e_flags {e_flags:#x})")

    needed = []
    for i in range(e_phnum):
        off = e_phoff + i * e_phentsize
        if bits == 64:
            p_type, _, p_offset, _, _, p_filesz = struct.unpack_from(end + "IIQQQQ", data, off)
        else:
            p_type, p_offset, _, _, p_filesz = struct.unpack_from(end + "IIIII", data, off)
        if p_type == PT_INTERP:
            c.check(False, f"no program interpreter (has {cstr(data[p_offset:p_offset + p_filesz])})")
            return
        if p_type == PT_DYNAMIC:
            entry = struct.Struct(end + ("qQ" if bits == 64 else "iI"))
            for off in range(p_offset, p_offset + p_filesz, entry.size):
                tag, _ = entry.unpack_from(data, off)
                if tag == 0:
                    break
                if tag == DT_NEEDED:
                    needed.append(tag)
    c.check(not needed, f"no program interpreter, {len(needed)} needed libraries (want none)")


def gzip_members(section):
    """The gzip members the asset generator placed one after another, each
    aligned to 16 bytes, as their uncompressed contents."""
    out = []
    pos = 0
    while pos < len(section):
        if section[pos:pos + 2] != b"\x1f\x8b":
            pos += 1
            continue
        d = zlib.decompressobj(16 + zlib.MAX_WBITS)
        try:
            plain = d.decompress(section[pos:])
        except zlib.error:
            pos += 1
            continue
        if not d.eof:
            break
        out.append(plain)
        pos = len(section) - len(d.unused_data)
    return out


def check_macho(data, kind, c):
    magic, cputype, _, filetype, ncmds, _, _, _ = struct.unpack_from("<IIIIIIII", data, 0)
    c.check(magic == MH_MAGIC_64, f"64-bit Mach-O (magic {magic:#x})")
    c.check(cputype == MACHO_CPUS[kind], f"CPU type {cputype:#x} (want {MACHO_CPUS[kind]:#x})")
    c.check(filetype == MH_EXECUTE, f"file type {filetype} (an executable)")

    libraries, signed, has_main, assets = [], False, False, None
    off = 32
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, off)
        if cmd in DYLIB_COMMANDS:
            (name_off,) = struct.unpack_from("<I", data, off + 8)
            libraries.append(cstr(data[off + name_off:off + size]))
        elif cmd == LC_CODE_SIGNATURE:
            signed = True
        elif cmd == LC_MAIN:
            has_main = True
        elif cmd == LC_BUILD_VERSION:
            _, minos = struct.unpack_from("<II", data, off + 8)
            c.fact(f"oldest macOS: {minos >> 16}.{(minos >> 8) & 0xff}")
        elif cmd == LC_SEGMENT_64:
            (nsects,) = struct.unpack_from("<I", data, off + 64)
            for s in range(nsects):
                sect = off + 72 + s * 80
                name, seg = cstr(data[sect:sect + 16]), cstr(data[sect + 16:sect + 32])
                _, sect_size, sect_offset = struct.unpack_from("<QQI", data, sect + 32)
                if (seg, name) == ASSET_SECTION:
                    assets = data[sect_offset:sect_offset + sect_size]
        off += size

    c.check(has_main, "an entry point (LC_MAIN)")
    c.check(bool(libraries), f"loads {', '.join(libraries) or 'nothing'}")
    for lib in libraries:
        c.check(lib in MACOS_SYSTEM_LIBRARIES, f"{lib} is part of every macOS")
    if kind == "macos-arm64":
        c.check(signed, "a code signature (LC_CODE_SIGNATURE)")
    else:
        c.fact(f"code signature: {'yes' if signed else 'no'}")

    if assets is None:
        c.check(False, f"the page's files in section {','.join(ASSET_SECTION)}")
        return
    members = gzip_members(assets)
    page = [m for m in members if b"<html" in m.lower() or b"<!doctype html" in m.lower()]
    c.check(bool(members) and bool(page),
            f"the page's files in section {','.join(ASSET_SECTION)}: {len(assets)} bytes, "
            f"{len(members)} gzip members, {len(page)} of them an HTML page")


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path = argv[1]
    kind = argv[2] if len(argv) == 3 else path.rsplit("/", 1)[-1].removeprefix("vandrel-")
    if kind not in ELF_MACHINES and kind not in MACHO_CPUS:
        print(f"{path}: unknown kind {kind!r}", file=sys.stderr)
        return 2
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        print(f"{path}: {e.strerror}", file=sys.stderr)
        return 2
    c = Checker()
    c.fact(f"{path}: {len(data)} bytes, {kind}")
    try:
        if data[:4] == b"\x7fELF":
            if kind not in ELF_MACHINES:
                c.check(False, "a Mach-O file (found ELF)")
            else:
                check_elf(data, kind, c)
        elif data[:4] == struct.pack("<I", MH_MAGIC_64):
            if kind not in MACHO_CPUS:
                c.check(False, "an ELF file (found Mach-O)")
            else:
                check_macho(data, kind, c)
        else:
            c.check(False, "an ELF or 64-bit Mach-O file")
    except struct.error:
        c.check(False, "headers inside the file (it is cut short)")
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
