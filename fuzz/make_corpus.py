#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, built from the answer formats.

fuzz/corpus/read_toc/       control byte + READ TOC format 0 response
fuzz/corpus/inquiry_label/  mode byte, label size (2 bytes, low first),
                            device number byte + INQUIRY answer

The layout of the leading bytes is the one the targets decode (see the top
of fuzz_read_toc.cpp and fuzz_inquiry_label.cpp). Only the files named here
are written; anything else in the folders (inputs a run found and that were
added by hand) is left alone. With --check, nothing is written and the exit
status says whether the folders hold what this script would write.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

# READ TOC control byte.
ASPI, PASS_THROUGH = 0x00, 0x01
PENDING = 0x02
FAIL_ONCE, FAIL_TWICE, FAIL_ALWAYS = 0x04, 0x08, 0x0C
FAILURE_WRITES = 0x10
EARLIER_TOC = 0x20
PENDING_AS_FAILURE = 0x40
BAD_STATUS = 0x80

AUDIO, DATA = 0x10, 0x14  # ADR 1, CONTROL: bit 2 set for data
LEAD_OUT = 0xAA


def toc(last, entries, first=1, data_length=None):
    """READ TOC format 0: header, then (control, track number, LBA) descriptors."""
    body = b"".join(struct.pack(">BBBBi" if lba < 0 else ">BBBBI", 0, control, number, 0, lba)
                    for control, number, lba in entries)
    if data_length is None:
        data_length = 2 + len(body)
    return struct.pack(">HBB", data_length & 0xFFFF, first, last) + body


def disc(starts, kinds, lead_out, first=1):
    """A disc whose tracks start at the given LBAs, numbered from first."""
    entries = [(kind, first + i, lba) for i, (lba, kind) in enumerate(zip(starts, kinds))]
    entries.append((AUDIO, LEAD_OUT, lead_out))
    return toc(first + len(starts) - 1, entries, first)


def read_toc_seeds():
    seeds = {}
    # Two tracks, the second data, lead-out at 69000 (descriptor bytes as a drive sends them).
    worked = bytes.fromhex("001A0102"
                           "0010010000000000"
                           "0014020000004E20"
                           "0010AA0000010D88")
    seeds["two_tracks_aspi"] = bytes([ASPI]) + worked
    seeds["two_tracks_pass_through"] = bytes([PASS_THROUGH]) + worked
    # Audio, audio, data, lead-out: the four-line report.
    three = disc([0, 18765, 41230], [AUDIO, AUDIO, DATA], 222606)
    seeds["three_tracks_report"] = bytes([ASPI]) + three
    seeds["three_tracks_report_pass_through"] = bytes([PASS_THROUGH]) + three

    # A full audio CD: 99 tracks of about 4000 sectors each.
    starts = [i * 4000 + (i * 37) % 600 for i in range(99)]
    seeds["audio_99_tracks"] = bytes([ASPI]) + disc(starts, [AUDIO] * 99, 99 * 4000 + 1200)
    seeds["audio_99_tracks_pass_through"] = bytes([PASS_THROUGH]) + disc(starts, [AUDIO] * 99, 99 * 4000 + 1200)
    # Mixed mode: data track 1, audio behind it.
    seeds["mixed_mode_data_first"] = bytes([ASPI]) + disc(
        [0, 31500, 48211, 70012, 95400], [DATA] + [AUDIO] * 4, 118733)
    # Enhanced CD: audio session, then a data track in a second session after the session gap.
    seeds["enhanced_cd"] = bytes([PASS_THROUGH]) + disc(
        [0, 15322, 33010, 52877, 75001 + 11400], [AUDIO] * 4 + [DATA], 75001 + 11400 + 20110)
    # A data CD: one track.
    seeds["data_one_track"] = bytes([ASPI]) + disc([0], [DATA], 333000)
    # Blank or unreadable: last track 0 with the lead-out alone, and a bare header.
    seeds["empty_last_track_0"] = bytes([ASPI]) + toc(0, [(AUDIO, LEAD_OUT, 0)], first=0)
    seeds["header_only"] = bytes([PASS_THROUGH]) + toc(0, [], first=0)
    seeds["no_bytes"] = bytes([ASPI])
    # More tracks than the buffer holds, and the boundary around it.
    seeds["claims_200_tracks"] = bytes([ASPI]) + disc([i * 150 for i in range(200)], [AUDIO] * 200, 30000)[:1024]
    seeds["claims_200_tracks_header_only"] = bytes([PASS_THROUGH]) + toc(200, [])
    seeds["last_track_126_full_buffer"] = bytes([ASPI]) + disc([i * 300 for i in range(126)], [AUDIO] * 126, 38000)
    seeds["last_track_127"] = bytes([PASS_THROUGH]) + disc([i * 300 for i in range(127)], [AUDIO] * 127, 38400)[:1024]
    seeds["last_track_255_short"] = bytes([ASPI]) + toc(255, [(AUDIO, 1, 0), (AUDIO, LEAD_OUT, 9000)])
    # Fewer descriptors than the header says, and a cut descriptor.
    seeds["claims_10_sends_2"] = bytes([ASPI]) + toc(10, [(AUDIO, 1, 0), (DATA, 2, 5000)])
    seeds["cut_descriptor"] = bytes([PASS_THROUGH]) + disc([0, 20000], [AUDIO, AUDIO], 40000)[:17]
    # First track not 1: the table shifts down.
    seeds["first_track_3"] = bytes([ASPI]) + disc([0, 9000, 22000], [AUDIO, AUDIO, DATA], 50000, first=3)
    # Addresses at the edges of the minutes:seconds:frames conversion.
    edges = [-150, -1, 4349, 4350, 449849, 1151849, 1151850, 0x7FFFFFFF]
    entries = [(AUDIO if i % 2 else DATA, i + 1, lba) for i, lba in enumerate(edges)]
    entries.append((AUDIO, LEAD_OUT, -0x80000000))
    seeds["lba_edges"] = bytes([ASPI]) + toc(len(edges), entries)
    # Control bytes other than 0x10 and 0x14, flags in every bit.
    seeds["odd_control_bytes"] = bytes([PASS_THROUGH]) + toc(
        4, [(0x00, 1, 0), (0xFF, 2, 100), (0x04, 3, 200), (0xFB, 4, 300), (0x14, LEAD_OUT, 400)])
    # On the transports: pending, retries, failures that write, earlier TOC, statuses.
    seeds["pending"] = bytes([ASPI | PENDING]) + three
    seeds["fail_once"] = bytes([ASPI | FAIL_ONCE]) + three
    seeds["fail_twice_writes_pending"] = bytes([ASPI | FAIL_TWICE | FAILURE_WRITES | PENDING]) + three
    seeds["fail_always_keeps_earlier"] = bytes([ASPI | FAIL_ALWAYS | EARLIER_TOC]) + three
    seeds["fail_twice_pass_through"] = bytes([PASS_THROUGH | FAIL_TWICE | FAILURE_WRITES]) + worked
    seeds["fail_always_pass_through"] = bytes([PASS_THROUGH | FAIL_ALWAYS | EARLIER_TOC]) + worked
    seeds["shorter_after_earlier"] = bytes([ASPI | EARLIER_TOC]) + worked
    seeds["failure_status_pending"] = bytes([ASPI | FAIL_ONCE | PENDING_AS_FAILURE]) + worked
    seeds["aborted_status"] = bytes([ASPI | BAD_STATUS]) + worked
    seeds["check_condition_pass_through"] = bytes([PASS_THROUGH | BAD_STATUS]) + worked
    return seeds


def inquiry(additional, ident, length=36, peripheral=0x05):
    """Standard INQUIRY data: additional length at byte 4, identification from byte 8."""
    data = bytearray(max(length, 8 + len(ident)))
    data[0] = peripheral
    data[1] = 0x80  # removable medium
    data[2] = 0x02
    data[3] = 0x02
    data[4] = additional
    data[8:8 + len(ident)] = ident
    return bytes(data)


# Mode byte of the INQUIRY target.
Q_ASPI, Q_PASS_THROUGH = 0x00, 0x01
Q_PENDING = 0x02


def q_polls(n):
    return ((n - 1) & 0x03) << 2


Q_ERROR_STATUS = 0x10
Q_NO_OPEN = 0x20
Q_IOCTL_FAILS = 0x40


def q_input(mode, label_size, number, answer):
    size_field = label_size - 1
    return bytes([mode, size_field & 0xFF, size_field >> 8, number - 1]) + answer


def inquiry_seeds():
    seeds = {}
    ident = b"OMBRIXCD" + b"VIRTUAL DRIVE 52" + b"1.0A"  # vendor, product, revision
    typical = inquiry(31, ident)
    seeds["typical_36_bytes_aspi"] = q_input(Q_ASPI, 200, 1, typical)
    seeds["typical_36_bytes_pass_through"] = q_input(Q_PASS_THROUGH, 200, 2, typical)
    for n in (0, 3, 31, 91, 255):
        seeds["additional_length_%d" % n] = q_input(Q_PASS_THROUGH, 200, 3, inquiry(n, ident))
    seeds["additional_length_4_aspi"] = q_input(Q_ASPI, 200, 4, inquiry(4, ident))
    # Blank-padded fields, as most drives send them.
    seeds["blank_padded"] = q_input(Q_ASPI, 200, 5, inquiry(31, b"ACME    " + b"CD-ROM          " + b"1   "))
    # NUL-padded vendor: the name ends there.
    seeds["nul_padded_vendor"] = q_input(Q_PASS_THROUGH, 200, 6,
                                         inquiry(31, b"ACME\0\0\0\0" + b"CD-ROM DRIVE    " + b"2.10"))
    # A vendor of eight NULs is skipped whole.
    seeds["vendor_all_nuls"] = q_input(Q_ASPI, 200, 7, inquiry(31, b"\0" * 8 + b"DVD-ROM 16X     " + b"0100"))
    # Control bytes in front of the vendor are skipped.
    seeds["control_bytes_first"] = q_input(Q_PASS_THROUGH, 200, 8, inquiry(31, b"\x01\x1f" + ident[2:]))
    # Bytes of 0x80 and above are characters.
    seeds["high_bytes"] = q_input(Q_ASPI, 200, 9, inquiry(31, b"\x80\xa9\xffVEND" + b"PR\xc4DUCT\xe9      " + b"\xfe\x81\x90\x9f"))
    seeds["no_printable_byte"] = q_input(Q_PASS_THROUGH, 200, 10, inquiry(31, b"\x1f" * 28))
    seeds["all_zero"] = q_input(Q_ASPI, 200, 11, bytes(36))
    seeds["no_answer_bytes"] = q_input(Q_PASS_THROUGH, 200, 12, b"")
    seeds["short_answer_5_bytes"] = q_input(Q_PASS_THROUGH, 200, 13, inquiry(31, ident)[:5])
    # More than was asked for: a long name over the 512 bytes the pass-through declares.
    long_ident = bytes(0x41 + (i % 26) for i in range(504))
    seeds["long_answer_512_n255"] = q_input(Q_PASS_THROUGH, 200, 14, inquiry(255, long_ident, length=512))
    seeds["long_answer_600_no_nul"] = q_input(Q_PASS_THROUGH, 300, 26,
                                              inquiry(255, b"\x01" * 300 + bytes(0x61 + (i % 26) for i in range(292)),
                                                      length=600))
    seeds["long_answer_aspi_cut_at_36"] = q_input(Q_ASPI, 300, 15, inquiry(255, long_ident, length=512))
    # Label buffers of every awkward size.
    for size in (1, 2, 28, 29, 100, 300):
        seeds["label_size_%d" % size] = q_input(Q_PASS_THROUGH, size, 16, inquiry(255, long_ident, length=512))
    # On the transports: pending polls, error status, failing pass-through.
    seeds["pending_one_poll"] = q_input(Q_ASPI | Q_PENDING | q_polls(1), 200, 17, typical)
    seeds["pending_four_polls"] = q_input(Q_ASPI | Q_PENDING | q_polls(4), 29, 18, typical)
    seeds["error_status"] = q_input(Q_ASPI | Q_ERROR_STATUS, 200, 19, typical)
    seeds["error_status_no_data"] = q_input(Q_ASPI | Q_ERROR_STATUS, 200, 20, b"")
    seeds["pass_through_no_open"] = q_input(Q_PASS_THROUGH | Q_NO_OPEN, 200, 21, typical)
    seeds["pass_through_ioctl_fails"] = q_input(Q_PASS_THROUGH | Q_IOCTL_FAILS, 200, 22, typical)
    return seeds


def main():
    check = "--check" in sys.argv[1:]
    differ = []
    for folder, seeds in (("read_toc", read_toc_seeds()), ("inquiry_label", inquiry_seeds())):
        path = os.path.join(CORPUS, folder)
        if not check:
            os.makedirs(path, exist_ok=True)
        for name, data in sorted(seeds.items()):
            file_name = os.path.join(path, name)
            if check:
                try:
                    with open(file_name, "rb") as f:
                        if f.read() != data:
                            differ.append(file_name)
                except OSError:
                    differ.append(file_name)
            else:
                with open(file_name, "wb") as f:
                    f.write(data)
    for name in differ:
        print("differs from the generator: " + os.path.relpath(name, HERE))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
