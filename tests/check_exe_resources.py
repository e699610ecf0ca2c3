#!/usr/bin/env python3
"""Checks the resources compiled into ombrix.exe.

    python3 tests/check_exe_resources.py path/to/ombrix.exe

Reads the PE file itself (sections, resource directory) and compares the main
dialog template and the icon group, field by field, with the values the
program depends on.  Exit code 0 when everything matches.
"""

import struct
import sys
import unittest

RT_ICON = 3
RT_DIALOG = 5
RT_GROUP_ICON = 14

IDD_MAIN = 101
IDI_OMBRIX = 103

LANG_NEUTRAL_IDS = (0x0000, 0x0800)  # neutral, and neutral with SUBLANG_SYS_DEFAULT
LANG_FRENCH_FRANCE = 0x040C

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

EXE_PATH = None


class PeError(Exception):
    pass


def read_resources(data):
    """Returns {type: {name: {language: bytes}}}; names are ints or strings."""
    if data[:2] != b"MZ":
        raise PeError("no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE signature")
    sections_count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    if magic == 0x10B:
        directories = optional + 96
    elif magic == 0x20B:
        directories = optional + 112
    else:
        raise PeError("unknown optional header magic 0x%x" % magic)
    directory_count, = struct.unpack_from("<I", data, directories - 4)
    if directory_count <= 2:
        return {}
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if resource_rva == 0:
        return {}

    sections = []
    table = optional + optional_size
    for i in range(sections_count):
        _, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
        sections.append((vaddr, max(vsize, rawsize), rawptr, rawsize))

    def offset_of(rva):
        for vaddr, span, rawptr, rawsize in sections:
            if vaddr <= rva < vaddr + span:
                if rva - vaddr >= rawsize:
                    raise PeError("RVA 0x%x lies in uninitialised data" % rva)
                return rawptr + rva - vaddr
        raise PeError("RVA 0x%x is in no section" % rva)

    base = offset_of(resource_rva)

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
            raise PeError("type entry without a subdirectory")
        for name, name_dir in entries(type_dir & 0x7FFFFFFF):
            if not name_dir & 0x80000000:
                raise PeError("name entry without a subdirectory")
            for lang, leaf in entries(name_dir & 0x7FFFFFFF):
                if leaf & 0x80000000:
                    raise PeError("language entry is a subdirectory")
                rva, size = struct.unpack_from("<II", data, base + leaf)
                start = offset_of(rva)
                payload = data[start:start + size]
                if len(payload) != size:
                    raise PeError("resource %r/%r runs past the end of the file" % (rtype, name))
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
        self.assertIn(lang, LANG_NEUTRAL_IDS, "dialog %d language 0x%04X" % (IDD_MAIN, lang))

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


def main():
    global EXE_PATH
    if len(sys.argv) != 2:
        print("usage: %s path/to/ombrix.exe" % sys.argv[0], file=sys.stderr)
        return 2
    EXE_PATH = sys.argv[1]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(ExeResources)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
