#!/usr/bin/env python3
"""Reads every fixture of the older configuration with Python's own XML reader and checks that
expected.txt, which the wizard's import tests compare against, holds the same readings."""
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

TEXTS = ["username", "location", "serial", "password"]
NUMBERS = [("call/detecttype", 4), ("call/maxduration", 300), ("call/inactivitytimeout", 10)]


def text_of(root, path):
    element = root.find(path) if root is not None else None
    text = element.text if element is not None and element.text is not None else ""
    # The record keeps one byte per character: anything beyond Latin-1 counts as absent.
    return "" if any(ord(c) > 0xFF for c in text) else text


def number_of(root, path, absent):
    element = root.find(path) if root is not None else None
    if element is None or element.text is None:
        return absent
    text = element.text.strip(" \t\r\n")
    if not re.fullmatch(r"[+-]?[0-9]+", text):
        return absent
    value = int(text)
    return value if -(2**31) <= value < 2**31 else absent


def reading(path):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError:
        root = None
    if root is not None and root.tag != "channel":
        root = None
    texts = [text_of(root, name) for name in TEXTS]
    numbers = [number_of(root, name, absent) for name, absent in NUMBERS]
    if numbers[0] not in (3, 4, 10, 11):
        numbers[0] = 4
    return texts + [str(n) for n in numbers]


def main():
    folder = Path(sys.argv[1])
    failures = 0
    lines = (folder / "expected.txt").read_text(encoding="utf-8").splitlines()
    checked = 0
    for line in lines:
        if not line or line.startswith("#"):
            continue
        name, *expected = line.split("|")
        actual = reading(folder / name)
        checked += 1
        if actual != expected:
            failures += 1
            print(f"{name}: expected.txt says {expected}, xml.etree reads {actual}")
    if checked == 0:
        print("no fixtures listed")
        return 1
    print(f"{checked} fixtures checked, {failures} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
