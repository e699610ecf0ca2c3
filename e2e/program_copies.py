"""Copies of ombrix.exe with one string changed, for the start-up failures that the
program itself never causes. The built program stays as it is; each change keeps
the string's length, so nothing else in the file moves."""

import struct

RT_DIALOG = 5
IDD_MAIN = 101
CLASS_NAME = "OmbrixClass"


class CopyError(AssertionError):
    """The program does not look as these changes expect."""


def _sections(data):
    pe, = struct.unpack_from("<I", data, 0x3C)
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        raise CopyError("not a PE file")
    count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    table = optional + optional_size
    sections = []
    for index in range(count):
        name, virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * index)
        sections.append((name.rstrip(b"\0").decode("latin-1"), rva, min(virtual_size, raw_size), raw_offset))
    return optional, sections


def _file_offset(sections, rva):
    for _, start, size, raw_offset in sections:
        if start <= rva < start + size:
            return raw_offset + rva - start
    raise CopyError("address 0x%x lies in no section" % rva)


def dialog_template_span(data):
    """(file offset, size) of the bytes of dialog template 101, its first language."""
    optional, sections = _sections(data)
    magic, = struct.unpack_from("<H", data, optional)
    if magic != 0x10B:
        raise CopyError("not a 32-bit program")
    resource_rva, = struct.unpack_from("<I", data, optional + 96 + 2 * 8)
    root = _file_offset(sections, resource_rva)

    def entry(directory, wanted):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        for index in range(named + numbered):
            name, target = struct.unpack_from("<II", data, directory + 16 + 8 * index)
            if wanted is None or name == wanted:
                return target
        raise CopyError("no resource entry %s" % wanted)

    subdirectory = 0x80000000
    types = entry(root, RT_DIALOG)
    names = entry(root + (types & ~subdirectory), IDD_MAIN)
    language = entry(root + (names & ~subdirectory), None)
    data_rva, size = struct.unpack_from("<II", data, root + language)
    return _file_offset(sections, data_rva), size


def _replace_once(data, start, end, old, new, where):
    found = data.find(old, start, end)
    if found < 0 or data.find(old, found + 1, end) >= 0:
        raise CopyError("%r is not in %s exactly once" % (old, where))
    data[found:found + len(old)] = new


def copy_with_dialog_class(source, target, other_class):
    """The dialog template names other_class (as long as "OmbrixClass") instead of the
    class that the program registers."""
    if len(other_class) != len(CLASS_NAME):
        raise CopyError("the other class name must be as long as %s" % CLASS_NAME)
    with open(source, "rb") as program:
        data = bytearray(program.read())
    offset, size = dialog_template_span(data)
    _replace_once(data, offset, offset + size, (CLASS_NAME + "\0").encode("utf-16-le"),
                  (other_class + "\0").encode("utf-16-le"), "the dialog template")
    with open(target, "wb") as copy:
        copy.write(data)


def copy_with_empty_class_name(source, target):
    """The class that the program registers has an empty name, which RegisterClassA
    refuses: the name's first byte becomes its terminator."""
    with open(source, "rb") as program:
        data = bytearray(program.read())
    _, sections = _sections(data)
    rdata = [s for s in sections if s[0] == ".rdata"]
    if len(rdata) != 1:
        raise CopyError("no single .rdata section")
    _, _, size, raw_offset = rdata[0]
    name = (CLASS_NAME + "\0").encode("latin-1")
    _replace_once(data, raw_offset, raw_offset + size, name, b"\0" + name[1:], "the program's constant data")
    with open(target, "wb") as copy:
        copy.write(data)
