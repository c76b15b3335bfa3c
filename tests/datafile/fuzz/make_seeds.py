#!/usr/bin/env python3
"""Writes the fuzzer's seed inputs: small decoded datafile streams, one that
passes the check (pixels given by the fuzzer's blob shorthand) and a few
that each break one rule. Run from this folder: python3 make_seeds.py"""
import os
import struct

SHEET_BLOB = b"\0BLB\x02"   # 4003 x 482 pixels of colour 2
TITLE_BLOB = b"\0BLB\x03"   # 640 x 480 pixels of colour 3


def word(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def half(v):
    return struct.pack(">H", v & 0xFFFF)


def obj(kind, body, pixels=0):
    size = len(body) + pixels
    return kind + word(size) + word(size) + body


def sample(bits=8, freq=22050, data=bytes(range(16))):
    frames = len(data) // (abs(bits) // 8) // (2 if bits < 0 else 1)
    return obj(b"SAMP", half(bits) + half(freq) + word(frames) + data)


def bitmap(w, h, blob, bits=8):
    return obj(b"BMP ", half(bits) + half(w) + half(h) + blob, pixels=w * h - len(blob))


def palette(top=63):
    return obj(b"PAL ", bytes(min(i // 4, top) if i % 4 != 3 else 0 for i in range(1024)))


def film(objects):
    return b"ALL." + word(len(objects)) + b"".join(objects)


def twelve():
    return [sample() for _ in range(8)] + [bitmap(4003, 482, SHEET_BLOB), palette(),
                                           bitmap(640, 480, TITLE_BLOB), palette()]


def with_name(o, name=b"SHEET"):
    return b"prop" + b"NAME" + word(len(name)) + name + o


seeds = {
    "good": film(twelve()),
    "good_with_names": film([with_name(o) for o in twelve()]),
    "good_with_extra": film(twelve() + [obj(b"DATA", b"extra"), sample(bits=16, data=bytes(32))]),
    "eleven_objects": film(twelve()[:11]),
    "sheet_too_narrow": film(twelve()[:8] + [bitmap(4002, 482, SHEET_BLOB)] + twelve()[9:]),
    "sample_as_sheet": film(twelve()[:8] + [sample()] + twelve()[9:]),
    "stereo_sample": film([sample(bits=-16, data=bytes(64))] + twelve()[1:]),
    "nested_file": film(twelve() + [obj(b"FILE", word(1) + sample())]),
    "bright_palette": film(twelve()[:9] + [palette(64)] + twelve()[10:]),
}
os.makedirs("seeds", exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join("seeds", name), "wb") as f:
        f.write(data)
