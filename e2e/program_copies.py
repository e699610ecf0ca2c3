"""Copies of ombrix.exe with one string changed, for the start-up failures that the
program itself never causes. The built program stays as it is; each change keeps
the string's length, so nothing else in the file moves."""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests"))

import pe_image  # noqa: E402
from main_dialog import CONTROL_IDS  # noqa: E402

RT_DIALOG = 5
IDD_MAIN = CONTROL_IDS["IDD_MAIN"]
CLASS_NAME = "OmbrixClass"


class CopyError(AssertionError):
    """The program does not look as these changes expect (pe_image.PeError, an
    AssertionError too, when its layout does not)."""


def dialog_template_span(data):
    """(file offset, size) of the bytes of the main dialog's template, its first language."""
    image = pe_image.PeImage(data)
    if image.magic != pe_image.PE32_MAGIC:
        raise CopyError("not a 32-bit program")
    resource_rva, resource_size = image.directory(pe_image.DIRECTORY_RESOURCE)
    root = image.offset_of(resource_rva, resource_size)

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
    return image.offset_of(data_rva, size), size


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
    rdata = pe_image.PeImage(data).section(".rdata")
    name = (CLASS_NAME + "\0").encode("latin-1")
    _replace_once(data, rdata.file_offset, rdata.file_offset + rdata.file_size, name, b"\0" + name[1:], "the program's constant data")
    with open(target, "wb") as copy:
        copy.write(data)
