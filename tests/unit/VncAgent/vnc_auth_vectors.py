#!/usr/bin/env python3
"""Prints VNC authentication vectors from a standard DES (python3-cryptography): the password,
zero-padded to 8 bytes, with the bits of each byte reversed, is the DES key; the two halves of the
challenge are encrypted separately. Used to make the vectors of vncDesTest.cpp."""
import warnings

warnings.filterwarnings("ignore")
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def rev(b):
    return int(f"{b:08b}"[::-1], 2)


def vnc_response(password: bytes, challenge: bytes) -> bytes:
    key = bytes(rev(b) for b in password[:8].ljust(8, b"\0"))
    enc = Cipher(algorithms.TripleDES(key), modes.ECB()).encryptor()
    return enc.update(challenge) + enc.finalize()


CASES = [
    (b"", bytes(16)),
    (b"secret", bytes(range(16))),
    (b"password", bytes(range(0xF0, 0x100))),
    (b"12345678", b"\xff" * 16),
    (b"\x80\x01\xfe\x7f", bytes.fromhex("0123456789abcdeffedcba9876543210")),
    (b"orbex!", bytes.fromhex("a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5")),
]
for pw, ch in CASES:
    print(f'{{"{pw.hex()}", "{ch.hex()}", "{vnc_response(pw, ch).hex()}"}},')
