#!/usr/bin/env python3
"""Checks the resources of velkor-gui.exe: exactly one manifest, and it asks
for administrator rights, selects the themed controls and declares the
window per-monitor DPI aware (v2, with the older declarations as fallback); an icon and version information are present.

Usage: check_resources.py velkor-gui.exe
"""
import struct
import sys

RT_ICON_GROUP, RT_VERSION, RT_MANIFEST = 14, 16, 24


def resources(image):
    """Yields (type id, data) for every resource of a PE32+ image."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    sections = struct.unpack_from("<H", image, pe + 6)[0]
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        raise ValueError("not a 64-bit image")
    rsrc_rva = struct.unpack_from("<I", image, optional + 112 + 2 * 8)[0]
    table = optional + optional_size
    spans = []
    for i in range(sections):
        _, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", image, table + 40 * i)
        spans.append((va, max(vsize, rawsize), rawptr))

    def offset(rva):
        for va, size, rawptr in spans:
            if va <= rva < va + size:
                return rva - va + rawptr
        raise ValueError("address outside every section")

    base = offset(rsrc_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image, base + directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * i)
            yield name, target

    for type_id, names in entries(0):
        for _, languages in entries(names & 0x7FFFFFFF):
            for _, leaf in entries(languages & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", image, base + leaf)
                yield type_id, image[offset(rva):offset(rva) + size]


def main():
    with open(sys.argv[1], "rb") as exe:
        found = list(resources(exe.read()))
    problems = []
    manifests = [data for kind, data in found if kind == RT_MANIFEST]
    if len(manifests) != 1:
        problems.append(f"{len(manifests)} manifests, not one")
    else:
        text = manifests[0].decode("utf-8")
        for needed in ('level="requireAdministrator"', 'name="Microsoft.Windows.Common-Controls"',
                       ">true/pm</dpiAware>", ">PerMonitorV2, PerMonitor</dpiAwareness>"):
            if needed not in text:
                problems.append(f"the manifest lacks {needed}")
    if not any(kind == RT_ICON_GROUP for kind, _ in found):
        problems.append("no icon")
    versions = [data for kind, data in found if kind == RT_VERSION]
    if len(versions) != 1 or "Velkor GUI".encode("utf-16-le") not in versions[0]:
        problems.append("no version information naming Velkor GUI")
    for problem in problems:
        print(f"{sys.argv[1]}: {problem}")
    if not problems:
        print(f"{sys.argv[1]}: one manifest (administrator, themed controls, per-monitor DPI aware), "
              "icon and version information")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
