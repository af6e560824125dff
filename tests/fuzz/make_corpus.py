#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Writes the seed inputs of the fuzz targets into corpus/<target>/.

Each seed is a real frame, or a real parameter vector, in the input layout
that the target's header comment gives. Run it again after changing a layout.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
LETTERS = "bwWdDfF_xcsSiI"


def fmt(letters):
    return bytes([len(letters)] + [LETTERS.index(c) for c in letters])


def raw(chars, update=True):
    chars = chars.encode("latin-1")
    assert len(chars) < 64
    return bytes([(0x00 if update else 0x40) | len(chars)]) + chars


receive = {
    "b_one_frame": fmt("b") + raw("<QfKT>"),
    "b_split": fmt("b") + raw("<Qf", update=False) + raw("KT>"),
    "b_two_frames": fmt("b") + raw("<QfKT><Qmmh>"),
    "b_bad_crc": fmt("b") + raw("<QfKU>"),
    "b_long_body": fmt("b") + raw("<QfKTAAAA>"),
    "b_double_end": fmt("b") + raw("<QfKT>>"),
    "b_tail_then_frame": fmt("b") + raw("<QfKT>AAAA<Qmmh>"),
    "b_lost_start": fmt("b") + raw("<QfKT>") + raw("QfKT>"),
    "b_pad_b": fmt("b_b") + raw("<QQBCvIg=>"),
    "x_b": fmt("xb") + raw("<QfKT>"),
    "empty": fmt("") + raw("<pkM=>"),
    "w": fmt("w") + raw("<AQJ6sQ==>"),
    "W": fmt("W") + raw("<AQJ6sQ==>"),
    "D": fmt("D") + raw("<AAABAn86>"),
    "d": fmt("d") + raw("</////yzz>"),
    "f": fmt("f") + raw("<AACAPw1F>"),
    "F": fmt("F") + raw("<P4AAAFLy>"),
    "wW": fmt("wW") + raw("<AgEBAtVZ>"),
    "bwd": fmt("bwd") + raw("<AQIAAwAAALEB>"),
    # a well-made frame, a damaged one, a split one, then state updates
    "b_made_frames": fmt("b") + bytes([0x84, 0x41, 0x85, 0x42, 3, 0x20, 0x86, 0x43, 4]),
    "bwd_steps": fmt("bwd") + bytes([0xC2, 10, 0, 20, 0, 30, 0, 0xC3]) + struct.pack("<ddd", 1.5, -2.0, 1e300),
    "fF_steps": fmt("fF") + bytes([0xC3]) + struct.pack("<dd", float("nan"), float("inf")),
    "long_format": fmt("d" * 24 + "w") + bytes([0x84]) + bytes(range(98)),
    "signed": fmt("csSiI") + raw("<+9T+ASyQ7v7/AAERcCe9>"),
    "signed_steps": fmt("csi") + bytes([0xC2, 10, 0, 20, 0, 30, 0, 0xC3]) + struct.pack("<ddd", -1.0, -3.0, -0.5),
}


def ipar_seed(nin, nout, after_mirror, options=0, cut=0, speed=9600):
    out = bytes([nin, nout, options, cut]) + struct.pack("<I", speed) + bytes([0, 0])
    for e in after_mirror:
        if 0 <= e < 0xF8:
            out += bytes([e])
        else:
            out += bytes([0xF8]) + struct.pack("<i", e)
    return out


def s(text):
    return [ord(c) for c in text]


params = {
    "bw_bw": ipar_seed(2, 2, [0, 2] + s("bw") + [0, 2] + s("bw") + [0]),
    "mirror7_b_d": ipar_seed(1, 1, s("7") + [0, 1] + s("b") + [0, 1] + s("d") + [0]),
    "letter_356": ipar_seed(1, 1, [0, 1, 356, 0, 1, 356, 0]),
    "pad_and_x": ipar_seed(2, 2, [0, 3] + s("b_x") + [0, 3] + s("b_x") + [0]),
    "empty_formats": ipar_seed(0, 0, [0, 0, 0, 0, 0]),
    "ends_early": ipar_seed(0, 0, [0, 2] + s("b"), options=2, cut=9),
    "two_entries": ipar_seed(0, 0, [], options=2, cut=2),
    "long_name": ipar_seed(1, 1, s("x" * 120) + [0, 1] + s("b") + [0, 1] + s("b") + [0]),
    "long_format": ipar_seed(0, 0, [0, 0] + s("x" * 130) + [0, 0, 0]),
    "payload_99": ipar_seed(0, 1, [0, 0, 0, 0] + s("d" * 24 + "ww") + [0]),
    "too_few_ports": ipar_seed(1, 0, [0, 1] + s("b") + [0, 1] + s("bb") + [0]),
    "no_memory": ipar_seed(1, 1, [0, 1] + s("b") + [0, 1] + s("b") + [0], options=1),
    "signed_letters": ipar_seed(3, 2, [0, 3] + s("csS") + [0, 2] + s("iI") + [0]),
    "port_speed_0": ipar_seed(0, 0, [], options=4, cut=7, speed=0),
    # the entry after the output format: status output, reopen, both, an
    # unknown bit; with and without the status port
    "status_b_b": ipar_seed(1, 2, [0, 1] + s("b") + [0, 1] + s("b") + [0, 1], options=8),
    "status_no_port": ipar_seed(1, 2, [0, 1] + s("b") + [0, 1] + s("b") + [0, 1]),
    "status_bw_d": ipar_seed(2, 3, [0, 2] + s("bw") + [0, 1] + s("d") + [0, 1], options=8),
    "reopen": ipar_seed(1, 1, [0, 1] + s("b") + [0, 1] + s("b") + [0, 2]),
    "status_reopen": ipar_seed(1, 2, [0, 1] + s("w") + [0, 1] + s("w") + [0, 3], options=8),
    "unknown_option": ipar_seed(1, 2, [0, 1] + s("b") + [0, 1] + s("b") + [0, 5], options=8),
    # repeat counts: vector ports, pads, the status after them, and counts
    # refused (at the end, 0, past 98, expanding past 99 letters)
    "counts_w8f2b": ipar_seed(3, 4, [0, 5] + s("w8f2b") + [0, 4] + s("3_2s") + [0, 1], options=8),
    "count_at_end": ipar_seed(1, 1, [0, 2] + s("b8") + [0, 1] + s("b") + [0]),
    "count_zero": ipar_seed(1, 1, [0, 2] + s("0b") + [0, 1] + s("b") + [0]),
    "count_99": ipar_seed(1, 1, [0, 1] + s("b") + [0, 3] + s("99b") + [0]),
    "counts_past_99_letters": ipar_seed(0, 1, [0, 5] + s("98_xx") + [0, 1] + s("b") + [0]),
    # the wait for the answer: its entry after the options, in range and not
    "wait_100": ipar_seed(1, 2, [0, 1] + s("b") + [0, 1] + s("b") + [0, 5, 100], options=8),
    "wait_10001": ipar_seed(1, 1, [0, 1] + s("b") + [0, 1] + s("b") + [0, 4, 10001]),
}


def coder(capacity, encode, body):
    if isinstance(body, str):
        body = body.encode("latin-1")
    return bytes([capacity, 1 if encode else 0]) + body


base64 = {
    "decode_abcd": coder(100, False, "YWJjZA=="),
    "decode_space": coder(100, False, "YW Jj"),
    "decode_after_end": coder(100, False, "YWJjZA==xyz"),
    "decode_cap2": coder(2, False, "YWJj="),
    "decode_cap1": coder(1, False, "YW"),
    "decode_lenient": coder(100, False, "YWJ><{\x86\x87@"),
    "decode_cap0": coder(0, False, "QfKT"),
    "encode_abc": coder(3, True, "abc"),
    "encode_abcd": coder(4, True, "abcd"),
    "encode_abcde": coder(5, True, "abcde"),
    "encode_fbff": coder(2, True, b"\xfb\xff"),
    "encode_cap0": coder(0, True, b""),
    "encode_100": coder(100, True, bytes(range(100))),
}

for target, seeds in (("receive", receive), ("params", params), ("base64", base64)):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
