#!/usr/bin/env python3
"""Checks the resources compiled into ombrix.exe.

    python3 tests/check_exe_resources.py path/to/ombrix.exe

Reads the PE file itself (its layout through pe_image, then the resource
directory) and compares the main dialog template, the icon group, the version
information and the application manifest, field by field, with the values the
program depends on.  Exit code 0 when everything matches.
"""

import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import pe_image

RT_ICON = 3
RT_DIALOG = 5
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24

IDD_MAIN = 101
IDI_OMBRIX = 103

LANG_NEUTRAL_IDS = (0x0000, 0x0800)  # neutral, and neutral with SUBLANG_SYS_DEFAULT
LANG_NEUTRAL_SYS_DEFAULT = 0x0800
LANG_FRENCH_FRANCE = 0x040C
LANG_ENGLISH_US = 0x0409

DS_SETFONT = 0x40
WS_VISIBLE = 0x10000000

# The main dialog.
DIALOG = {
    "style": 0x80CA0048,
    "exstyle": 0,
    "x": 0, "y": 0, "cx": 221, "cy": 155,
    "menu": None,
    "class": "OmbrixClass",
    "caption": "Ombrix v1.0",
    "font_size": 9,
    "font_face": "MS Shell Dlg",
}

BUTTON, EDIT, STATIC, COMBOBOX = 0x0080, 0x0081, 0x0082, 0x0085

# Its controls in template (tab) order: id, class atom, text, x, y, cx, cy, style.
CONTROLS = [
    (5, BUTTON, "Get TOC Info", 16, 133, 57, 14, 0x50010000),
    (6, BUTTON, "Save TOC Info", 82, 133, 57, 14, 0x50010000),
    (7, BUTTON, "Exit", 148, 133, 57, 14, 0x50010000),
    (0xFFFF, STATIC, "Select a CD-ROM Drive:", 7, 10, 84, 12, 0x50020000),
    (1004, EDIT, "", 7, 40, 207, 85, 0x50A03804),
    (1005, COMBOBOX, "", 7, 23, 207, 51, 0x50210102),
]

# The icon group: (width and height, bits per pixel, RT_ICON id), in order.
ICONS = [(16, 8, 1), (32, 8, 2), (48, 8, 3)]

# The version information: VS_FIXEDFILEINFO, then the strings of one table.
VS_FFI_SIGNATURE = 0xFEEF04BD
FIXED_FILE_INFO = {
    "struct_version": 0x00010000,
    "file_version": (1, 0, 0, 0),
    "product_version": (1, 0, 0, 0),
    "flags_mask": 0x3F,       # VS_FFI_FILEFLAGSMASK
    "flags": 0,               # no debug, pre-release, patched or private build
    "os": 0x00040004,         # VOS_NT_WINDOWS32
    "type": 1,                # VFT_APP
    "subtype": 0,
    "date": (0, 0),
}
COPYRIGHT = "Copyright (c) 2026 The Ombrix developers"
STRING_TABLE = "040904B0"     # US English, Unicode
TRANSLATION = (0x0409, 1200)
VERSION_STRINGS = {
    "ProductName": "Ombrix",
    "ProductVersion": "1.0.0.0",
    "FileVersion": "1.0.0.0",
    "FileDescription": "Ombrix: reads the table of contents of a CD",
    "OriginalFilename": "ombrix.exe",
    "InternalName": "ombrix",
    "LegalCopyright": COPYRIGHT,
    "CompanyName": "The Ombrix developers",
    "Comments": "Free software under the MIT License (LICENSE.txt)",
}

# The manifest: Vista, 7, 8, 8.1 and 10/11, in that order.
SUPPORTED_OS = [
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
]
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"

EXE_PATH = None


def read_resources(data):
    """Returns {type: {name: {language: bytes}}}; names are ints or strings."""
    image = pe_image.PeImage(data)
    resource_rva, resource_size = image.directory(pe_image.DIRECTORY_RESOURCE)
    if resource_rva == 0:
        return {}
    base = image.offset_of(resource_rva, resource_size)

    def name_of(field):
        if field & 0x80000000:
            at = base + (field & 0x7FFFFFFF)
            length, = struct.unpack_from("<H", data, at)
            return data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return field

    def entries(at):
        named, ids = struct.unpack_from("<HH", data, base + at + 12)
        for i in range(named + ids):
            field, target = struct.unpack_from("<II", data, base + at + 16 + 8 * i)
            yield name_of(field), target

    tree = {}
    for rtype, type_dir in entries(0):
        if not type_dir & 0x80000000:
            raise pe_image.PeError("type entry without a subdirectory")
        for name, name_dir in entries(type_dir & 0x7FFFFFFF):
            if not name_dir & 0x80000000:
                raise pe_image.PeError("name entry without a subdirectory")
            for lang, leaf in entries(name_dir & 0x7FFFFFFF):
                if leaf & 0x80000000:
                    raise pe_image.PeError("language entry is a subdirectory")
                rva, size = struct.unpack_from("<II", data, base + leaf)
                payload = image.read(rva, size)
                tree.setdefault(rtype, {}).setdefault(name, {})[lang] = payload
    return tree


class Reader:
    """Little-endian reader over a resource payload."""

    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return values if len(values) > 1 else values[0]

    def align(self, n):
        self.at = (self.at + n - 1) // n * n

    def string(self):
        end = self.at
        while self.data[end:end + 2] != b"\0\0":
            end += 2
            if end >= len(self.data):
                raise ValueError("unterminated string at %d" % self.at)
        text = self.data[self.at:end].decode("utf-16-le")
        self.at = end + 2
        return text

    def sz_or_ord(self):
        """None for an empty field, an int for an ordinal, else the string."""
        first, = struct.unpack_from("<H", self.data, self.at)
        if first == 0x0000:
            self.at += 2
            return None
        if first == 0xFFFF:
            self.at += 2
            return self.take("H")
        return self.string()


def parse_dialog(data):
    r = Reader(data)
    if data[2:4] == b"\xff\xff":
        raise ValueError("extended dialog template (DLGTEMPLATEEX)")
    d = {}
    d["style"], d["exstyle"], count = r.take("IIH")
    d["x"], d["y"], d["cx"], d["cy"] = r.take("hhhh")
    d["menu"] = r.sz_or_ord()
    d["class"] = r.sz_or_ord()
    d["caption"] = r.string()
    if d["style"] & DS_SETFONT:
        d["font_size"] = r.take("H")
        d["font_face"] = r.string()
    items = []
    for _ in range(count):
        r.align(4)
        item = {}
        item["style"], item["exstyle"] = r.take("II")
        item["x"], item["y"], item["cx"], item["cy"] = r.take("hhhh")
        item["id"] = r.take("H")
        item["class"] = r.sz_or_ord()
        title = r.sz_or_ord()
        item["text"] = "" if title is None else title
        item["extra"] = r.take("H")
        r.at += item["extra"]
        items.append(item)
    d["items"] = items
    d["trailing"] = data[r.at:]
    return d


def parse_version_node(data, at=0):
    """One node of VS_VERSIONINFO: (key, value, children, length). A text value
    (type 1) is a string, a binary one bytes."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    if length < 6 or at + length > len(data):
        raise ValueError("version node at %d has length %d" % (at, length))
    r = Reader(data[:at + length])
    r.at = at + 6
    key = r.string()
    r.align(4)
    if kind == 1:
        raw = data[r.at:r.at + 2 * value_length]
        value = raw.decode("utf-16-le")
        if value.endswith("\0"):
            value = value[:-1]
        r.at += 2 * value_length
    elif kind == 0:
        value = data[r.at:r.at + value_length]
        r.at += value_length
    else:
        raise ValueError("version node %r has type %d" % (key, kind))
    children = []
    r.align(4)
    while r.at < at + length:
        child = parse_version_node(data, r.at)
        children.append(child)
        r.at += child[3]
        r.align(4)
    return key, value, children, length


def mask_stride(size):
    return (size + 31) // 32 * 4


class ExeResources(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        with open(EXE_PATH, "rb") as f:
            cls.resources = read_resources(f.read())

    def single(self, rtype, name):
        """The one payload of a resource, with its language."""
        self.assertIn(rtype, self.resources, "no resources of type %d" % rtype)
        names = self.resources[rtype]
        self.assertIn(name, names, "resource %r of type %d missing (have %r)" % (name, rtype, sorted(names, key=str)))
        languages = names[name]
        self.assertEqual(len(languages), 1, "resource %r of type %d in several languages: %s"
                         % (name, rtype, ", ".join("0x%04X" % l for l in languages)))
        (lang, payload), = languages.items()
        return lang, payload

    # The dialog.

    def dialog(self):
        try:
            d = parse_dialog(self.single(RT_DIALOG, IDD_MAIN)[1])
        except (struct.error, ValueError, UnicodeDecodeError) as e:
            self.fail("dialog %d is not a well-formed classic template: %s" % (IDD_MAIN, e))
        # At most alignment padding may follow the last control.
        self.assertTrue(len(d["trailing"]) < 4 and not any(d["trailing"]),
                        "dialog %d has %d stray bytes after its last control" % (IDD_MAIN, len(d["trailing"])))
        return d

    def test_dialog_language_is_neutral(self):
        lang, _ = self.single(RT_DIALOG, IDD_MAIN)
        self.assertEqual(lang, LANG_NEUTRAL_SYS_DEFAULT, "dialog %d language 0x%04X, want LANG_NEUTRAL with "
                         "SUBLANG_SYS_DEFAULT" % (IDD_MAIN, lang))

    def test_dialog_header(self):
        d = self.dialog()
        for field, expected in DIALOG.items():
            with self.subTest(field=field):
                got = d.get(field)
                if field in ("style", "exstyle"):
                    self.assertEqual(got, expected, "dialog %s 0x%08X, want 0x%08X" % (field, got, expected))
                else:
                    self.assertEqual(got, expected, "dialog %s" % field)

    def test_dialog_starts_hidden(self):
        self.assertFalse(self.dialog()["style"] & WS_VISIBLE, "dialog has WS_VISIBLE")

    def test_dialog_controls(self):
        items = self.dialog()["items"]
        self.assertEqual(len(items), len(CONTROLS), "number of controls")
        for n, (item, want) in enumerate(zip(items, CONTROLS)):
            ident, atom, text, x, y, cx, cy, style = want
            expected = {"id": ident, "class": atom, "text": text, "x": x, "y": y, "cx": cx, "cy": cy,
                        "style": style, "exstyle": 0, "extra": 0}
            for field, value in expected.items():
                with self.subTest(control=n, id=ident, field=field):
                    got = item[field]
                    if field in ("style", "exstyle", "class") and isinstance(got, int):
                        self.assertEqual(got, value, "control %d (id %d) %s 0x%X, want 0x%X"
                                         % (n, ident, field, got, value))
                    else:
                        self.assertEqual(got, value, "control %d (id %d) %s" % (n, ident, field))

    # The icons.

    def group(self):
        lang, data = self.single(RT_GROUP_ICON, IDI_OMBRIX)
        reserved, kind, count = struct.unpack_from("<HHH", data, 0)
        self.assertEqual((reserved, kind), (0, 1), "icon group header")
        self.assertEqual(len(data), 6 + 14 * count, "icon group length")
        entries = []
        for i in range(count):
            w, h, colours, res, planes, bits, size, ident = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
            entries.append({"width": w, "height": h, "colours": colours, "reserved": res,
                            "planes": planes, "bits": bits, "bytes": size, "id": ident})
        return lang, entries

    def test_only_icon_group(self):
        self.assertEqual(list(self.resources.get(RT_GROUP_ICON, {})), [IDI_OMBRIX], "icon groups")

    def test_icon_group_language(self):
        lang, _ = self.group()
        self.assertEqual(lang, LANG_FRENCH_FRANCE, "icon group language 0x%04X" % lang)

    def test_icon_group_entries(self):
        _, entries = self.group()
        self.assertEqual(len(entries), len(ICONS), "icon group entries")
        for entry, (size, bits, ident) in zip(entries, ICONS):
            with self.subTest(id=ident):
                self.assertEqual((entry["width"], entry["height"]), (size, size), "entry size")
                self.assertEqual(entry["bits"], bits, "entry bits per pixel")
                self.assertEqual(entry["planes"], 1, "entry planes")
                # 0 is how a directory says 256 colours.
                self.assertEqual(entry["colours"], 0, "entry colour count")
                self.assertEqual(entry["reserved"], 0, "entry reserved byte")
                self.assertEqual(entry["id"], ident, "entry RT_ICON id")

    def test_only_the_groups_images(self):
        self.assertEqual(sorted(self.resources.get(RT_ICON, {})), [ident for _, _, ident in ICONS], "RT_ICON ids")

    def test_icon_images(self):
        group_lang, entries = self.group()
        for entry in entries:
            with self.subTest(id=entry["id"]):
                lang, data = self.single(RT_ICON, entry["id"])
                self.assertIn(lang, (group_lang,) + LANG_NEUTRAL_IDS, "icon %d language 0x%04X" % (entry["id"], lang))
                self.assertEqual(len(data), entry["bytes"], "icon %d length against its group entry" % entry["id"])
                header = struct.unpack_from("<IiiHHI", data, 0)
                size_, width, height, planes, bits, compression = header
                self.assertEqual(size_, 40, "BITMAPINFOHEADER size")
                self.assertEqual((width, height), (entry["width"], 2 * entry["height"]), "bitmap width, height")
                self.assertEqual((planes, bits, compression), (1, entry["bits"], 0), "planes, bits, compression")
                used, = struct.unpack_from("<I", data, 32)
                colours = used or (1 << bits)
                n = entry["width"]
                xor_at = 40 + 4 * colours
                and_at = xor_at + n * n
                self.assertEqual(len(data), and_at + mask_stride(n) * n, "icon %d length" % entry["id"])
                self.check_mask(data, xor_at, and_at, n, colours)

    def check_mask(self, data, xor_at, and_at, n, colours):
        """Some pixels drawn, some see-through, and see-through ones black."""
        opaque = 0
        for y in range(n):
            for x in range(n):
                index = data[xor_at + y * n + x]
                self.assertLess(index, colours, "pixel %d,%d uses a colour outside the palette" % (x, y))
                clear = data[and_at + y * mask_stride(n) + x // 8] & (0x80 >> (x % 8))
                if clear:
                    rgb = data[40 + 4 * index:40 + 4 * index + 3]
                    self.assertEqual(rgb, b"\0\0\0", "transparent pixel %d,%d is not black" % (x, y))
                else:
                    opaque += 1
        self.assertGreater(opaque, n * n // 2, "icon %d mostly transparent" % n)
        # Rows are stored bottom-up; the top left corner lies outside the disc.
        top_left = data[and_at + (n - 1) * mask_stride(n)] & 0x80
        self.assertTrue(top_left, "icon %d top left corner is opaque" % n)


class ExeVersionAndManifest(unittest.TestCase):
    """What Explorer's Properties and the Windows loader read of the program."""

    @classmethod
    def setUpClass(cls):
        with open(EXE_PATH, "rb") as f:
            cls.resources = read_resources(f.read())

    single = ExeResources.single

    # The version information.

    def version(self):
        lang, data = self.single(RT_VERSION, 1)
        try:
            key, value, children, length = parse_version_node(data)
        except (struct.error, ValueError, UnicodeDecodeError) as e:
            self.fail("version resource is not well-formed: %s" % e)
        self.assertEqual(key, "VS_VERSION_INFO", "root key")
        self.assertEqual(length, len(data), "root length against the resource size")
        return lang, value, {child[0]: child for child in children}

    def test_version_language(self):
        lang, _, _ = self.version()
        self.assertEqual(lang, LANG_ENGLISH_US, "version resource language 0x%04X" % lang)

    def test_fixed_file_info(self):
        _, value, _ = self.version()
        self.assertEqual(len(value), 52, "VS_FIXEDFILEINFO size")
        fields = struct.unpack("<13I", value)
        self.assertEqual(fields[0], VS_FFI_SIGNATURE, "signature")

        def quad(ms, ls):
            return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

        got = {
            "struct_version": fields[1],
            "file_version": quad(fields[2], fields[3]),
            "product_version": quad(fields[4], fields[5]),
            "flags_mask": fields[6],
            "flags": fields[7],
            "os": fields[8],
            "type": fields[9],
            "subtype": fields[10],
            "date": (fields[11], fields[12]),
        }
        for field, expected in FIXED_FILE_INFO.items():
            with self.subTest(field=field):
                self.assertEqual(got[field], expected, "VS_FIXEDFILEINFO %s" % field)

    def test_version_strings(self):
        _, _, blocks = self.version()
        self.assertEqual(sorted(blocks), ["StringFileInfo", "VarFileInfo"], "version blocks")
        tables = blocks["StringFileInfo"][2]
        self.assertEqual([table[0] for table in tables], [STRING_TABLE], "string tables")
        strings = {}
        for key, value, children, _ in tables[0][2]:
            self.assertEqual(children, [], "string %r has children" % key)
            self.assertNotIn(key, strings, "string %r twice" % key)
            strings[key] = value
        self.assertEqual(sorted(strings), sorted(VERSION_STRINGS), "string names")
        for key, expected in VERSION_STRINGS.items():
            with self.subTest(string=key):
                self.assertEqual(strings.get(key), expected, "version string %s" % key)

    def test_translation_names_the_string_table(self):
        _, _, blocks = self.version()
        variables = blocks["VarFileInfo"][2]
        self.assertEqual([v[0] for v in variables], ["Translation"], "VarFileInfo entries")
        value = variables[0][1]
        self.assertEqual(len(value), 4, "one language and code page pair")
        self.assertEqual(struct.unpack("<HH", value), TRANSLATION, "translation")
        self.assertEqual("%04X%04X" % TRANSLATION, STRING_TABLE, "the translation names the string table")

    # The manifest.

    def manifest(self):
        self.assertEqual(list(self.resources.get(RT_MANIFEST, {})), [1], "RT_MANIFEST ids (1: for the process)")
        _, data = self.single(RT_MANIFEST, 1)
        self.assertTrue(data.startswith(b"<?xml"), "manifest starts with the XML declaration")
        try:
            return ElementTree.fromstring(data)
        except ElementTree.ParseError as e:
            self.fail("manifest is not well-formed XML: %s" % e)

    def test_manifest_identity(self):
        root = self.manifest()
        self.assertEqual(root.tag, ASM_V1 + "assembly")
        self.assertEqual(root.get("manifestVersion"), "1.0")
        identity = root.find(ASM_V1 + "assemblyIdentity")
        self.assertIsNotNone(identity, "assemblyIdentity")
        self.assertEqual((identity.get("type"), identity.get("version"), identity.get("processorArchitecture")),
                         ("win32", "1.0.0.0", "x86"))

    def test_manifest_runs_as_invoker(self):
        levels = self.manifest().findall(".//%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel"
                                         % (ASM_V3, ASM_V3, ASM_V3, ASM_V3))
        self.assertEqual(len(levels), 1, "one requestedExecutionLevel")
        self.assertEqual(levels[0].get("level"), "asInvoker")
        self.assertEqual(levels[0].get("uiAccess"), "false")

    def test_manifest_supported_os(self):
        entries = self.manifest().findall("%scompatibility/%sapplication/%ssupportedOS"
                                          % (COMPATIBILITY, COMPATIBILITY, COMPATIBILITY))
        self.assertEqual([entry.get("Id", "").lower() for entry in entries], SUPPORTED_OS)

    def test_manifest_dpi_aware(self):
        settings = self.manifest().findall("%sapplication/%swindowsSettings/%sdpiAware"
                                           % (ASM_V3, ASM_V3, WINDOWS_SETTINGS_2005))
        self.assertEqual([(element.text or "").strip().lower() for element in settings], ["true"], "dpiAware")

    def test_manifest_asks_for_no_common_controls(self):
        root = self.manifest()
        # No dependency at all: common controls 6 would come in as one.
        self.assertEqual(root.findall(".//%sdependency" % ASM_V1), [], "dependency elements")
        self.assertEqual(root.findall(".//%sdependentAssembly" % ASM_V1), [], "dependentAssembly elements")
        for element in root.iter():
            for value in list(element.attrib.values()) + [element.text or ""]:
                self.assertNotIn("common-controls", value.lower(), "the manifest names the common controls")


def main():
    global EXE_PATH
    if len(sys.argv) != 2:
        print("usage: %s path/to/ombrix.exe" % sys.argv[0], file=sys.stderr)
        return 2
    EXE_PATH = sys.argv[1]
    suite = unittest.TestSuite()
    for case in (ExeResources, ExeVersionAndManifest):
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(case))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
