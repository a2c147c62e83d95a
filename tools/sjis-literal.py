#!/usr/bin/env python3
"""Prints each UTF-8 line of standard input as a C++ string literal of its
Shift-JIS (CP932) bytes, for the table of fixed texts in base/texts.h.
Double-byte characters are written as hex escapes; a literal is split where
an ASCII hex digit follows an escape.  A written "\\n" becomes a newline."""
import sys


def literal(text):
    data = text.encode("cp932")
    out = '"'
    after_escape = False
    i = 0
    while i < len(data):
        byte = data[i]
        if byte >= 0x80:
            width = 2 if (0x81 <= byte <= 0x9F or 0xE0 <= byte <= 0xFC) else 1
            out += "".join("\\x%02X" % b for b in data[i:i + width])
            i += width
            after_escape = True
            continue
        ch = chr(byte)
        if after_escape and ch in "0123456789abcdefABCDEF":
            out += '" "'
        after_escape = False
        out += {'"': '\\"', "\\": "\\\\", "\n": "\\n"}.get(ch, ch)
        i += 1
    return out + '"'


for line in sys.stdin.read().split("\n"):
    if line:
        print(literal(line.replace("\\n", "\n")))
