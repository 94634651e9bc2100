#!/usr/bin/env python3
"""Reads the application manifest and the version information out of the
built Windows programs, and the version information out of the installer:
program_resources_test.py VERSION CONSOLE.exe WINDOW.exe SETUP.exe"""
import argparse
import os
import struct
import sys
import xml.etree.ElementTree as ET

RT_VERSION, RT_MANIFEST = 16, 24
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def resources(path):
    """{(type, id): [data, ...]} of a PE file's numbered resources."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", path
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    assert struct.unpack_from("<H", data, optional)[0] == 0x20B, "not a 64-bit program"
    rsrc_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            size, start, _, raw = struct.unpack_from("<4I", data, table + 40 * i + 8)
            if start <= rva < start + size:
                return rva - start + raw
        raise ValueError(f"RVA {rva:#x} outside every section")

    if rsrc_rva == 0:
        return {}
    root = offset(rsrc_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, root + directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, root + directory + 16 + 8 * i)
            yield name, target & 0x7FFFFFFF, bool(target & 0x80000000)

    found = {}
    for kind, names, _ in entries(0):
        for name, languages, _ in entries(names):
            for _, leaf, _ in entries(languages):
                rva, size = struct.unpack_from("<II", data, root + leaf)
                found.setdefault((kind, name), []).append(data[offset(rva):offset(rva) + size])
    return found


def version_strings(block):
    """The StringFileInfo values and the fixed version of a VS_VERSIONINFO block."""
    strings = {}

    def walk(at, end):
        while at < end:
            length, value_length, kind = struct.unpack_from("<3H", block, at)
            key_end = at + 6
            while block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = block[at + 6:key_end].decode("utf-16-le")
            value = (key_end + 2 + 3) & ~3
            if key == "VS_VERSION_INFO":
                fixed.extend(struct.unpack_from("<4H", block, value + 8))
            elif kind == 1 and value_length and key not in ("StringFileInfo", "VarFileInfo"):
                strings[key] = block[value:value + 2 * value_length].decode("utf-16-le").rstrip("\0")
            children = (value + (value_length if kind == 0 else 2 * value_length) + 3) & ~3
            if not (kind == 1 and value_length):
                walk(children, at + length)
            at = (at + length + 3) & ~3

    fixed = []
    walk(0, len(block))
    # FILEVERSION holds major.minor in its first word pair, high word first.
    return strings, (fixed[1], fixed[0], fixed[3], fixed[2])


def check_version(path, version, description, file_name=None):
    blocks = resources(path).get((RT_VERSION, 1), [])
    assert len(blocks) == 1, f"{path}: {len(blocks)} version blocks"
    strings, fixed = version_strings(blocks[0])
    assert strings["ProductName"] == "Update to Quelmira 2", (path, strings)
    assert strings["ProductVersion"] == strings["FileVersion"] == version, (path, strings)
    assert strings["FileDescription"] == description, (path, strings)
    assert strings["LegalCopyright"].startswith("Copyright \u00a9 "), (path, strings)
    numbers = tuple(int(n) for n in (version.split(".") + ["0"] * 4)[:4])
    assert fixed == numbers, (path, fixed, numbers)
    if file_name:
        assert strings["OriginalFilename"] == file_name, (path, strings)


def check_manifest(path):
    manifests = resources(path).get((RT_MANIFEST, 1), [])
    assert len(manifests) == 1, f"{path}: {len(manifests)} manifests"
    manifest = ET.fromstring(manifests[0])

    def local(element):
        return element.tag.split("}")[1]

    settings = {local(e): (e.text or "").strip() for e in manifest.iter()
                if local(e) in ("dpiAware", "dpiAwareness", "longPathAware")}
    assert settings == {"dpiAware": "true/pm", "dpiAwareness": "PerMonitorV2",
                        "longPathAware": "true"}, (path, settings)
    systems = [e.get("Id") for e in manifest.iter() if local(e) == "supportedOS"]
    assert systems == [WINDOWS_10_AND_11], (path, systems)
    assemblies = [(e.get("name"), e.get("version")) for e in manifest.iter()
                  if local(e) == "assemblyIdentity"]
    assert assemblies == [("Microsoft.Windows.Common-Controls", "6.0.0.0")], (path, assemblies)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("version")
    parser.add_argument("console")
    parser.add_argument("window")
    parser.add_argument("installer")
    args = parser.parse_args()
    for path, description in ((args.console, "Update to Quelmira 2 (console)"),
                              (args.window, "Update to Quelmira 2")):
        check_manifest(path)
        check_version(path, args.version, description, os.path.basename(path))
    check_version(args.installer, args.version, "Update to Quelmira 2 installer")
    print(f"manifest and version {args.version} in both programs, version in the installer")


if __name__ == "__main__":
    main()
