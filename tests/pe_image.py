"""Reads the headers, sections and data directories of a Windows program (PE
file), for the checks of ombrix.exe, the e2e rig's patched copies of it and
the benchmarks.

A section holds VirtualSize bytes once loaded, at its RVA. The file holds
SizeOfRawData bytes of it from PointerToRawData, rounded up to the file
alignment; the loader maps only the first VirtualSize of those, so bytes past
VirtualSize are padding, and a section whose VirtualSize is larger than its
raw size ends in zeros that the file does not hold. A VirtualSize of 0 (an
object file's way) means the raw size. So an address has bytes in the file
when it lies within the first min(VirtualSize, SizeOfRawData) bytes of its
section.
"""

import collections
import struct

PE32_MAGIC = 0x10B
PE32_PLUS_MAGIC = 0x20B

DIRECTORY_IMPORT = 1
DIRECTORY_RESOURCE = 2
DIRECTORY_DEBUG = 6

SECTION_HEADER_SIZE = 40
IMPORT_DESCRIPTOR_SIZE = 20


class PeError(AssertionError):
    """The file is not a PE file, or not one that these readers expect."""


# rva and memory_size: where the section lies once loaded; file_offset and
# file_size: where its meaningful bytes lie in the file (file_size <= memory_size).
Section = collections.namedtuple("Section", "name rva memory_size file_offset file_size")


def section_span(virtual_size, raw_size):
    """(bytes in memory, bytes of them that the file holds) of one section."""
    memory_size = virtual_size if virtual_size else raw_size
    return memory_size, min(memory_size, raw_size)


class PeImage:
    """The layout of one PE file held in data (bytes or bytearray)."""

    def __init__(self, data):
        self.data = data
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise PeError("no MZ header")
        pe, = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        self.coff_offset = pe + 4
        count, optional_size = struct.unpack_from("<H12xH", data, self.coff_offset + 2)
        self.time_date_stamp, = struct.unpack_from("<I", data, self.coff_offset + 4)
        self.optional_offset = self.coff_offset + 20
        self.magic, = struct.unpack_from("<H", data, self.optional_offset)
        if self.magic == PE32_MAGIC:
            directories = self.optional_offset + 96
        elif self.magic == PE32_PLUS_MAGIC:
            directories = self.optional_offset + 112
        else:
            raise PeError("unknown optional header magic 0x%x" % self.magic)
        self.directories_offset = directories
        self.directory_count, = struct.unpack_from("<I", data, directories - 4)
        table = self.optional_offset + optional_size
        if table + SECTION_HEADER_SIZE * count > len(data):
            raise PeError("the section table runs past the end of the file")
        self.sections = []
        for index in range(count):
            name, virtual_size, rva, raw_size, raw_offset = struct.unpack_from(
                "<8sIIII", data, table + SECTION_HEADER_SIZE * index)
            memory_size, file_size = section_span(virtual_size, raw_size)
            self.sections.append(Section(name.rstrip(b"\0").decode("latin-1"), rva, memory_size,
                                         raw_offset, file_size))

    def directory(self, index):
        """(rva, size) of data directory index; (0, 0) when the header has none."""
        if index >= self.directory_count:
            return 0, 0
        return struct.unpack_from("<II", self.data, self.directories_offset + 8 * index)

    def offset_of(self, rva, size=1):
        """The file offset of the size bytes at rva, which must all be in the file."""
        for section in self.sections:
            start = rva - section.rva
            if 0 <= start < section.memory_size:
                if start + size > section.file_size:
                    raise PeError("0x%x bytes at RVA 0x%x run past the data of %s in the file"
                                  % (size, rva, section.name))
                if section.file_offset + start + size > len(self.data):
                    raise PeError("0x%x bytes at RVA 0x%x run past the end of the file" % (size, rva))
                return section.file_offset + start
        raise PeError("RVA 0x%x lies in no section" % rva)

    def read(self, rva, size):
        """The size bytes at rva."""
        offset = self.offset_of(rva, size)
        return self.data[offset:offset + size]

    def section(self, name):
        """The one section of that name."""
        found = [section for section in self.sections if section.name == name]
        if len(found) != 1:
            raise PeError("%d sections named %s" % (len(found), name))
        return found[0]

    def _string_at(self, rva):
        offset = self.offset_of(rva)
        end = self.data.find(b"\0", offset)
        if end < 0:
            raise PeError("unterminated name at RVA 0x%x" % rva)
        return self.data[offset:end].decode("latin-1")

    def imported_dlls(self):
        """The names of the DLLs in the import directory, in its order."""
        rva, _ = self.directory(DIRECTORY_IMPORT)
        names = []
        while rva:
            descriptor = self.read(rva, IMPORT_DESCRIPTOR_SIZE)
            if not any(descriptor):
                break
            name_rva, = struct.unpack_from("<I", descriptor, 12)
            names.append(self._string_at(name_rva))
            rva += IMPORT_DESCRIPTOR_SIZE
        return names
