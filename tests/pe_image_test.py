#!/usr/bin/env python3
"""Tests of pe_image on small PE files made here, each section laid out the
way linkers do it: raw data rounded up to the file alignment (padding past
VirtualSize), a tail of zeros past the raw data, or VirtualSize 0.

    python3 tests/pe_image_test.py
"""

import struct
import unittest

import pe_image

OPTIONAL_HEADER_SIZE = 224  # PE32 with 16 data directories


def make_image(sections, directories=(), data_directories=16, magic=pe_image.PE32_MAGIC):
    """A PE file: sections are (name, rva, virtual_size, raw_size, payload)
    with the raw data laid out one after the other from 0x400; payload fills
    the start of the raw data, 0xEE the rest. directories: {index: (rva, size)}."""
    header = bytearray(0x400)
    header[0:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, 0x40)
    header[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", header, 0x44, 0x14C, len(sections), 0x12345678, 0, 0, OPTIONAL_HEADER_SIZE, 0x102)
    optional = 0x58
    struct.pack_into("<H", header, optional, magic)
    struct.pack_into("<I", header, optional + 92, data_directories)
    for index, (rva, size) in dict(directories).items():
        struct.pack_into("<II", header, optional + 96 + 8 * index, rva, size)
    raw = bytearray()
    for n, (name, rva, virtual_size, raw_size, payload) in enumerate(sections):
        offset = len(header) + len(raw)
        struct.pack_into("<8sIIII", header, optional + OPTIONAL_HEADER_SIZE + 40 * n,
                         name.encode("latin-1"), virtual_size, rva, raw_size, offset)
        raw += payload + b"\xee" * (raw_size - len(payload))
    return bytes(header + raw)


# .text: 0x150 bytes used of 0x200 in the file; .data: 0x100 in the file,
# 0x380 once loaded; .idata: VirtualSize 0, so its raw size.
TEXT = (".text", 0x1000, 0x150, 0x200, b"\xaa" * 0x150)
DATA = (".data", 0x2000, 0x380, 0x100, b"\xbb" * 0x100)
IDATA = (".idata", 0x3000, 0, 0x200, b"\xcc" * 0x200)
LAYOUT = make_image([TEXT, DATA, IDATA])
TEXT_OFFSET, DATA_OFFSET, IDATA_OFFSET = 0x400, 0x600, 0x700


class Sections(unittest.TestCase):

    def test_span_of_a_section(self):
        # (VirtualSize, SizeOfRawData) -> (bytes loaded, bytes of them in the file)
        cases = [
            ((0x150, 0x200), (0x150, 0x150)),  # padding past VirtualSize
            ((0x380, 0x100), (0x380, 0x100)),  # zeros past the raw data
            ((0x200, 0x200), (0x200, 0x200)),
            ((0, 0x200), (0x200, 0x200)),      # VirtualSize 0: the raw size
            ((0x80, 0), (0x80, 0)),            # uninitialised data only
        ]
        for (virtual_size, raw_size), expected in cases:
            with self.subTest(virtual_size=virtual_size, raw_size=raw_size):
                self.assertEqual(pe_image.section_span(virtual_size, raw_size), expected)

    def test_sections_as_read(self):
        image = pe_image.PeImage(LAYOUT)
        self.assertEqual(image.sections, [
            pe_image.Section(".text", 0x1000, 0x150, TEXT_OFFSET, 0x150),
            pe_image.Section(".data", 0x2000, 0x380, DATA_OFFSET, 0x100),
            pe_image.Section(".idata", 0x3000, 0x200, IDATA_OFFSET, 0x200),
        ])
        self.assertEqual(image.section(".data").file_size, 0x100)
        self.assertEqual(image.time_date_stamp, 0x12345678)

    def test_addresses_with_bytes_in_the_file(self):
        image = pe_image.PeImage(LAYOUT)
        # (rva, size) -> file offset
        cases = [
            ((0x1000, 1), TEXT_OFFSET),
            ((0x1140, 0x10), TEXT_OFFSET + 0x140),   # ends on VirtualSize
            ((0x20FF, 1), DATA_OFFSET + 0xFF),       # last byte of the raw data
            ((0x3000, 0x200), IDATA_OFFSET),         # all of a section with VirtualSize 0
            ((0x31FF, 1), IDATA_OFFSET + 0x1FF),
        ]
        for (rva, size), offset in cases:
            with self.subTest(rva=hex(rva), size=size):
                self.assertEqual(image.offset_of(rva, size), offset)
        self.assertEqual(image.read(0x1148, 8), b"\xaa" * 8)

    def test_addresses_without_bytes_in_the_file(self):
        image = pe_image.PeImage(LAYOUT)
        cases = [
            (0x1150, 1, "past VirtualSize: the file's padding, not the section"),
            (0x1148, 9, "runs into the padding"),
            (0x1200, 1, "between sections"),
            (0x2100, 1, "in the zeros past the raw data"),
            (0x20F8, 0x10, "runs into the zeros"),
            (0x3200, 1, "past a section whose VirtualSize is 0"),
            (0x0FFF, 1, "before the first section"),
        ]
        for rva, size, why in cases:
            with self.subTest(rva=hex(rva), size=size, why=why):
                with self.assertRaises(pe_image.PeError):
                    image.offset_of(rva, size)

    def test_raw_data_cut_short_by_the_end_of_the_file(self):
        image = pe_image.PeImage(LAYOUT[:IDATA_OFFSET + 0x100])
        self.assertEqual(image.offset_of(0x30FF, 1), IDATA_OFFSET + 0xFF)
        with self.assertRaises(pe_image.PeError):
            image.offset_of(0x3100, 1)

    def test_section_by_name(self):
        image = pe_image.PeImage(make_image([(".text", 0x1000, 0x10, 0x200, b""),
                                             (".text", 0x2000, 0x10, 0x200, b"")]))
        with self.assertRaises(pe_image.PeError):
            image.section(".text")
        with self.assertRaises(pe_image.PeError):
            image.section(".rdata")


class Headers(unittest.TestCase):

    def test_not_a_pe_file(self):
        good = bytearray(LAYOUT)
        no_mz = bytearray(good)
        no_mz[0:2] = b"ZM"
        no_pe = bytearray(good)
        no_pe[0x40:0x44] = b"NE\0\0"
        cases = [("no MZ", no_mz), ("no PE signature", no_pe),
                 ("unknown magic", make_image([TEXT], magic=0x107)),
                 ("short file", good[:0x20])]
        for why, data in cases:
            with self.subTest(why=why):
                with self.assertRaises(pe_image.PeError):
                    pe_image.PeImage(bytes(data))

    def test_data_directories(self):
        directories = {pe_image.DIRECTORY_RESOURCE: (0x2000, 0x40), pe_image.DIRECTORY_DEBUG: (0x1010, 0x1C)}
        image = pe_image.PeImage(make_image([TEXT, DATA], directories))
        self.assertEqual(image.directory(pe_image.DIRECTORY_RESOURCE), (0x2000, 0x40))
        self.assertEqual(image.directory(pe_image.DIRECTORY_DEBUG), (0x1010, 0x1C))
        self.assertEqual(image.directory(pe_image.DIRECTORY_IMPORT), (0, 0))
        # A header with fewer directories has none past them, whatever follows.
        few = pe_image.PeImage(make_image([TEXT, DATA], directories, data_directories=2))
        self.assertEqual(few.directory(pe_image.DIRECTORY_RESOURCE), (0, 0))

    def test_pe32_plus_directories_follow_its_longer_header(self):
        data = bytearray(make_image([TEXT], magic=pe_image.PE32_PLUS_MAGIC))
        optional = 0x58
        struct.pack_into("<I", data, optional + 108, 16)
        struct.pack_into("<II", data, optional + 112 + 8 * pe_image.DIRECTORY_RESOURCE, 0x1000, 0x20)
        self.assertEqual(pe_image.PeImage(bytes(data)).directory(pe_image.DIRECTORY_RESOURCE), (0x1000, 0x20))


class Imports(unittest.TestCase):

    def test_dll_names_in_descriptor_order(self):
        # Two descriptors, the zero one that ends the table, then the names;
        # a descriptor past the end one is not read.
        table = bytearray(0x100)
        struct.pack_into("<5I", table, 0, 0, 0, 0, 0x3080, 0)
        struct.pack_into("<5I", table, 20, 0, 0, 0, 0x3090, 0)
        struct.pack_into("<5I", table, 60, 0, 0, 0, 0x30A0, 0)
        table[0x80:0x8D] = b"KERNEL32.dll\0"
        table[0x90:0x9B] = b"USER32.dll\0"
        table[0xA0:0xAB] = b"EXTRA32.dll\0"
        image = pe_image.PeImage(make_image([TEXT, (".idata", 0x3000, 0x100, 0x200, bytes(table))],
                                            {pe_image.DIRECTORY_IMPORT: (0x3000, 0x28)}))
        self.assertEqual(image.imported_dlls(), ["KERNEL32.dll", "USER32.dll"])

    def test_no_import_directory(self):
        self.assertEqual(pe_image.PeImage(make_image([TEXT])).imported_dlls(), [])

    def test_name_in_the_zeros_past_the_raw_data(self):
        table = bytearray(0x40)
        struct.pack_into("<5I", table, 0, 0, 0, 0, 0x3300, 0)
        image = pe_image.PeImage(make_image([(".idata", 0x3000, 0x400, 0x200, bytes(table))],
                                            {pe_image.DIRECTORY_IMPORT: (0x3000, 0x28)}))
        with self.assertRaises(pe_image.PeError):
            image.imported_dlls()


if __name__ == "__main__":
    unittest.main(verbosity=2)
