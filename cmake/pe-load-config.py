#!/usr/bin/env python3
"""Points a linked Windows program's load configuration directory at its _load_config_used.

    pe-load-config.py PROGRAM.exe LINKER.map

GNU ld 2.40 fills the directory only for thread-local storage, not for the load configuration
(later versions do it themselves: then the entry already points where it should and is left).
The symbol's address comes from the link's map, since the program is stripped; the directory's
size is the structure's own first field. Run after every link (a CMake POST_BUILD step)."""
import re
import struct
import sys

LOAD_CONFIG = 10


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: pe-load-config.py PROGRAM.exe LINKER.map")
    exe, mapfile = sys.argv[1:]
    with open(mapfile, encoding="utf-8", errors="replace") as f:
        found = re.findall(r"^\s+0x([0-9a-fA-F]+)\s+_load_config_used\s*$", f.read(), re.M)
    if len(found) != 1:
        sys.exit(f"{mapfile}: _load_config_used is defined {len(found)} times, not once")
    address = int(found[0], 16)
    with open(exe, "r+b") as f:
        data = bytearray(f.read())
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0" or struct.unpack_from("<H", data, pe + 24)[0] != 0x20B:
            sys.exit(f"{exe} is not a 64-bit Windows program")
        sections, opt_size = struct.unpack_from("<H12xH", data, pe + 6)
        opt = pe + 24
        image_base = struct.unpack_from("<Q", data, opt + 24)[0]
        rva = address - image_base
        offset = None
        for i in range(sections):
            vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", data, opt + opt_size + 40 * i + 8)
            if vaddr <= rva < vaddr + min(vsize, rsize):
                offset = raw + rva - vaddr
        if offset is None:
            sys.exit(f"{exe}: _load_config_used ({rva:#x}) lies in no section's file data")
        size = struct.unpack_from("<I", data, offset)[0]
        if size < 0x50:
            sys.exit(f"{exe}: the load configuration at {rva:#x} says it is {size} bytes long")
        entry = opt + 112 + 8 * LOAD_CONFIG
        current = struct.unpack_from("<II", data, entry)
        if current == (rva, size):
            return
        if current != (0, 0):
            sys.exit(f"{exe}: the load configuration directory already points at {current[0]:#x}")
        struct.pack_into("<II", data, entry, rva, size)
        f.seek(0)
        f.write(data)


if __name__ == "__main__":
    main()
