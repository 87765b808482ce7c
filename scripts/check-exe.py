#!/usr/bin/env python3
"""Reads the built station.exe the way Windows' loader and shell read it, and refuses what would
behave differently on a shop's computer than under wine.

    scripts/check-exe.py STATION.EXE [--version X.Y.Z] [--map LINKER.map]

Checks, each with its own message:
  - the subsystem is the Windows GUI (2): no console window opens beside the program;
  - ASLR (with high-entropy addresses) and DEP are asked for;
  - every static import is a KnownDLL, which Windows always maps from the system folder: the
    loader resolves the others from the program's own folder first, and that is the per-user
    install folder any program of the dealer's can write;
  - the load configuration is there and its DependentLoadFlags say LOAD_LIBRARY_SEARCH_SYSTEM32;
  - with the link's map (GNU ld does not fill the header's delay-import directory): the DLLs the
    program delay-loads, read from their descriptors in the image, and that the delay-load
    helper's hook is the program's own, which loads them from the system folder only;
  - the resources hold the manifest (asInvoker, Common Controls 6, per-monitor-v2 DPI awareness,
    Windows 10/11 as a supported system), the version information (company, product,
    description, copyright, file and product version equal to --version) and the icon group of
    the seal, 16 to 256 pixels.
Then prints what it read: subsystem, imports, delay imports, load configuration and resources.
Exits 1 when a check fails, 2 when the file cannot be read as a 64-bit Windows program."""
import argparse
import re
import struct
import sys
import xml.etree.ElementTree as ET

# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs of Windows 10 and 11 (x64),
# and ntdll.dll, which the kernel maps into every process before anything else.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll",
    "gdi32.dll", "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll",
    "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "wldap32.dll", "ws2_32.dll", "ntdll.dll",
}
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
SUBSYSTEMS = {2: "Windows GUI", 3: "Windows CUI"}
DLL_CHARACTERISTICS = {0x20: "HIGH_ENTROPY_VA", 0x40: "DYNAMIC_BASE", 0x100: "NX_COMPAT"}
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_SIZES = {16, 24, 32, 48, 256}  # at least these: small, list, large, extra large, jumbo
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
SMI_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
WIN10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
VERSION_STRINGS = ("CompanyName", "FileDescription", "FileVersion", "LegalCopyright", "ProductName",
                   "ProductVersion")


class NotAProgram(Exception):
    pass


class Image:
    """The parts of a PE32+ file this check reads, addressed by relative virtual address."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise NotAProgram("no MZ header")
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise NotAProgram("no PE signature")
        sections, opt_size = struct.unpack_from("<H12xH", data, pe + 6)
        opt = pe + 24
        if self.u16(opt) != 0x20B:
            raise NotAProgram("not a 64-bit (PE32+) program")
        self.image_base = struct.unpack_from("<Q", data, opt + 24)[0]
        self.subsystem = self.u16(opt + 68)
        self.dll_characteristics = self.u16(opt + 70)
        count = self.u32(opt + 108)
        self.directories = [struct.unpack_from("<II", data, opt + 112 + 8 * i) for i in range(count)]
        self.sections = []
        table = opt + opt_size
        for i in range(sections):
            vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((vaddr, max(vsize, rsize), raw, rsize))

    def u16(self, off):
        return struct.unpack_from("<H", self.data, off)[0]

    def u32(self, off):
        return struct.unpack_from("<I", self.data, off)[0]

    def offset(self, rva):
        for vaddr, size, raw, rsize in self.sections:
            if vaddr <= rva < vaddr + size:
                if rva - vaddr >= rsize:
                    raise NotAProgram(f"address {rva:#x} lies in no file data")
                return raw + rva - vaddr
        raise NotAProgram(f"address {rva:#x} lies in no section")

    def directory(self, index):
        if index >= len(self.directories):
            return 0, 0
        return self.directories[index]

    def cstring(self, rva):
        off = self.offset(rva)
        return self.data[off:self.data.index(b"\0", off)].decode("ascii", "replace")

    def imports(self):
        rva, _ = self.directory(1)
        names = []
        while rva:
            desc = self.offset(rva)
            name = self.u32(desc + 12)
            if not any(struct.unpack_from("<5I", self.data, desc)):
                break
            names.append(self.cstring(name))
            rva += 20
        return names

    def delay_imports(self):
        rva, _ = self.directory(13)
        names = []
        while rva:
            attributes, name = struct.unpack_from("<II", self.data, self.offset(rva))
            if not name:
                break
            # Version 1 descriptors hold addresses relative to the image, version 0 virtual ones.
            names.append(self.cstring(name if attributes & 1 else name - self.image_base))
            rva += 32
        return names

    def load_config(self):
        """(size, DependentLoadFlags) of the load configuration, or None without one."""
        rva, _ = self.directory(10)
        if not rva:
            return None
        off = self.offset(rva)
        size = self.u32(off)
        return size, (self.u16(off + 0x4E) if size >= 0x50 else None)

    def resources(self):
        """{(type, name): bytes} of the first language of every resource; ids as integers."""
        root, _ = self.directory(2)
        found = {}
        if not root:
            return found
        base = self.offset(root)

        def entries(table):
            named, ids = struct.unpack_from("<HH", self.data, base + table + 12)
            for i in range(named + ids):
                key, target = struct.unpack_from("<II", self.data, base + table + 16 + 8 * i)
                if key & 0x80000000:
                    at = base + (key & 0x7FFFFFFF)
                    length = self.u16(at)
                    key = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                yield key, target

        for rtype, types in entries(0):
            for name, names in entries(types & 0x7FFFFFFF):
                if not names & 0x80000000:
                    continue
                for _lang, leaf in entries(names & 0x7FFFFFFF):
                    data_rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(data_rva)
                    found[(rtype, name)] = self.data[start:start + size]
                    break
        return found


def map_symbols(text):
    """{symbol: (address, object that defines it)} of a GNU ld map's output section listing."""
    symbols, owner = {}, None
    for line in text.splitlines():
        section = re.match(r"^ \S*\s+0x[0-9a-fA-F]+\s+0x[0-9a-fA-F]+\s+(\S.*)$", line)
        if section:
            owner = section.group(1)
            continue
        symbol = re.match(r"^\s+0x([0-9a-fA-F]+)\s+([A-Za-z_.$@?][^\s]*)\s*$", line)
        if symbol:
            symbols[symbol.group(2)] = (int(symbol.group(1), 16), owner)
    return symbols


def version_block(data, off=0):
    """One node of a VS_VERSIONINFO tree: (key, value bytes, text value or None, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, off)
    end = off + length
    key_end = off + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[off + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[value_at:value_at + value_size]
    text = value.decode("utf-16-le").rstrip("\0") if kind == 1 else None
    children = []
    child = (value_at + value_size + 3) & ~3
    while child + 6 <= end:
        node = version_block(data, child)
        children.append(node)
        child = (child + struct.unpack_from("<H", data, child)[0] + 3) & ~3
    return key, value, text, children


def read_version(data):
    key, fixed, _, children = version_block(data)
    if key != "VS_VERSION_INFO" or len(fixed) < 52 or struct.unpack_from("<I", fixed)[0] != 0xFEEF04BD:
        raise ValueError("not a VS_VERSION_INFO block")
    ms, ls = struct.unpack_from("<II", fixed, 8)
    file_version = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    strings = {}
    for name, _, _, tables in children:
        if name == "StringFileInfo":
            for _, _, _, values in tables:
                for value_key, _, text, _ in values:
                    strings.setdefault(value_key, text or "")
    return file_version, strings


def check_manifest(text):
    problems = []
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        return [f"the manifest is not well-formed XML: {e}"], {}
    if root.tag != f"{{{ASM_V1}}}assembly":
        problems.append("the manifest's root is not an assembly of urn:schemas-microsoft-com:asm.v1")
    levels = [e.get("level") for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        problems.append(f"the manifest's requestedExecutionLevel is {levels or 'missing'}, not asInvoker")
    controls = [e for e in root.iter(f"{{{ASM_V1}}}assemblyIdentity")
                if e.get("name") == "Microsoft.Windows.Common-Controls"]
    if not controls or controls[0].get("version") != "6.0.0.0" or \
            controls[0].get("publicKeyToken") != "6595b64144ccf1df":
        problems.append("the manifest has no dependency on Common Controls 6.0.0.0")
    systems = [e.get("Id", "").lower() for e in root.iter(f"{{{COMPAT}}}supportedOS")]
    if WIN10_AND_11 not in systems:
        problems.append("the manifest names no supportedOS for Windows 10 and 11")
    awareness = [e.text or "" for e in root.iter(f"{{{SMI_2016}}}dpiAwareness")]
    first = awareness[0].split(",")[0].strip().lower() if awareness else ""
    if first != "permonitorv2":
        problems.append("the manifest does not ask for per-monitor-v2 DPI awareness first")
    return problems, {"level": levels, "dpi": awareness, "supportedOS": systems}


def check_icon(resources):
    groups = sorted((name, data) for (rtype, name), data in resources.items() if rtype == RT_GROUP_ICON)
    if not groups:
        return ["the exe has no icon group: Explorer and the taskbar show a blank program"], []
    _, data = groups[0]
    reserved, kind, count = struct.unpack_from("<HHH", data)
    if reserved != 0 or kind != 1 or len(data) < 6 + 14 * count:
        return ["the first icon group is not an icon directory"], []
    sizes, problems = [], []
    for i in range(count):
        width, height, _, _, _, _, _, icon_id = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        width, height = width or 256, height or 256
        sizes.append(width)
        if width != height:
            problems.append(f"icon {icon_id} is {width} x {height}, not square")
        if (RT_ICON, icon_id) not in resources:
            problems.append(f"the icon group names icon {icon_id}, which the exe does not hold")
    missing = ICON_SIZES - set(sizes)
    if missing:
        problems.append(f"the icon group has no {', '.join(f'{s} px' for s in sorted(missing))} picture")
    return problems, sorted(set(sizes))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exe")
    parser.add_argument("--version", help="the build's version (X.Y.Z), which the version information must carry")
    parser.add_argument("--map", help="the link's map file, to read the delay-loaded DLLs and the hook")
    args = parser.parse_args()
    try:
        with open(args.exe, "rb") as f:
            image = Image(f.read())
        imports = image.imports()
        delayed = image.delay_imports()
        config = image.load_config()
        resources = image.resources()
        symbols = None
        if args.map:
            with open(args.map, encoding="utf-8", errors="replace") as f:
                symbols = map_symbols(f.read())
            for name, (address, _) in sorted(symbols.items()):
                if name.startswith("__DELAY_IMPORT_DESCRIPTOR_"):
                    attributes, dll = struct.unpack_from("<II", image.data, image.offset(address - image.image_base))
                    delayed.append(image.cstring(dll if attributes & 1 else dll - image.image_base))
    except (OSError, NotAProgram, struct.error, ValueError) as e:
        print(f"check-exe: {args.exe} cannot be read as a 64-bit Windows program: {e}", file=sys.stderr)
        return 2

    problems = []
    if image.subsystem != 2:
        problems.append(f"the subsystem is {image.subsystem} ({SUBSYSTEMS.get(image.subsystem, 'unknown')}), "
                        "not 2 (Windows GUI): Windows opens a console window beside the program")
    for bit, name in DLL_CHARACTERISTICS.items():
        if not image.dll_characteristics & bit:
            problems.append(f"the DLL characteristics lack {name}")
    for dll in imports:
        if dll.lower() not in KNOWN_DLLS:
            problems.append(f"{dll} is imported at start but is not a KnownDLL: a file of that name planted "
                            "beside the program would be loaded instead (load it at run time or delay-load it)")
    if config is None:
        problems.append("the exe has no load configuration, so no DependentLoadFlags")
    elif config[1] is None or not config[1] & LOAD_LIBRARY_SEARCH_SYSTEM32:
        problems.append(f"the load configuration's DependentLoadFlags are {config[1]!r}, "
                        f"not LOAD_LIBRARY_SEARCH_SYSTEM32 ({LOAD_LIBRARY_SEARCH_SYSTEM32:#x})")

    if symbols is not None:
        hook = symbols.get("__pfnDliNotifyHook2")
        if delayed and (hook is None or "loader_windows" not in (hook[1] or "")):
            problems.append("the delay-load hook is not the program's own (loader_windows.cpp): delay-loaded DLLs "
                            f"would be searched for beside the program (the map names {hook[1] if hook else 'none'})")

    manifest_info = {}
    manifest = resources.get((RT_MANIFEST, 1))
    if manifest is None:
        problems.append("the exe has no manifest (resource 1 of type RT_MANIFEST)")
    else:
        found, manifest_info = check_manifest(manifest)
        problems += found

    version_info = None
    if (RT_VERSION, 1) not in resources:
        problems.append("the exe has no version information")
    else:
        try:
            file_version, strings = read_version(resources[(RT_VERSION, 1)])
            version_info = (file_version, strings)
            for key in VERSION_STRINGS:
                if not strings.get(key):
                    problems.append(f"the version information has no {key}")
            if args.version:
                for key in ("FileVersion", "ProductVersion"):
                    if strings.get(key) and strings[key] != args.version:
                        problems.append(f"the version information's {key} is {strings[key]!r}, "
                                        f"not the build's {args.version!r}")
                if file_version != f"{args.version}.0":
                    problems.append(f"the fixed file version is {file_version}, not {args.version}.0")
        except (ValueError, struct.error, UnicodeDecodeError) as e:
            problems.append(f"the version information cannot be read: {e}")

    icon_problems, icon_sizes = check_icon(resources)
    problems += icon_problems

    characteristics = [name for bit, name in DLL_CHARACTERISTICS.items() if image.dll_characteristics & bit]
    print(f"{args.exe}:")
    print(f"  subsystem:       {image.subsystem} ({SUBSYSTEMS.get(image.subsystem, 'unknown')})")
    print(f"  characteristics: {image.dll_characteristics:#06x} ({' '.join(characteristics)})")
    print(f"  imports:         {' '.join(sorted(imports, key=str.lower))}")
    print(f"  delay imports:   {' '.join(sorted(delayed, key=str.lower)) or '(none)'}")
    if config is None:
        print("  load config:     (none)")
    else:
        flags = "none" if config[1] is None else f"{config[1]:#x}"
        print(f"  load config:     {config[0]} bytes, DependentLoadFlags {flags}")
    if manifest is not None:
        print(f"  manifest:        {manifest_info.get('level')}, DPI {manifest_info.get('dpi')}, "
              f"supportedOS {manifest_info.get('supportedOS')}")
    if version_info:
        shown = ", ".join(f"{k} {version_info[1].get(k, '')!r}" for k in VERSION_STRINGS)
        print(f"  version:         {version_info[0]}; {shown}")
    print(f"  icon sizes:      {' '.join(str(s) for s in icon_sizes) or '(none)'}")
    for problem in problems:
        print(f"check-exe: {args.exe}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
