#!/usr/bin/env python3
"""Checks the stored-password texts of our encoder against an independent Blowfish (Python's
cryptography package). Our cipher reads each 8-byte block as two little-endian words; the
standard one reads big-endian words, so each word's bytes are swapped around the standard cipher.
Usage: check_stored_password.py <pwd_encode program>"""
import subprocess
import sys
import warnings

warnings.simplefilter("ignore")
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

DEFAULT_KEY = b"qzmrtxbvlkwhjdnp"
PASSWORDS = ["a", "secret", "12345678", "123456789", "sixteen-chars-ok",
             "twenty-characters-xx", "Pa$$w0rd!", "ÄÖ"]


def swap_words(data):
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


def stored(password, key):
    plain = password.encode()[:16]
    if not plain:
        return ""
    plain += bytes(-len(plain) % 8)
    enc = Cipher(algorithms.Blowfish(key), modes.ECB()).encryptor()
    cipher = swap_words(enc.update(swap_words(plain)) + enc.finalize())
    return cipher.hex().upper()


def run(program, key, passwords):
    args = [program] + (["--key", key.decode()] if key != DEFAULT_KEY else []) + passwords
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout.splitlines()


def main():
    program = sys.argv[1]
    failures = 0
    for key in (DEFAULT_KEY, b"abcdefghijklmnop"):
        ours = run(program, key, PASSWORDS)
        for password, got in zip(PASSWORDS, ours):
            want = stored(password, key)
            if got != want:
                print(f"mismatch for a {len(password)}-character password: {got} != {want}")
                failures += 1
        if len(ours) != len(PASSWORDS):
            print("missing output lines")
            failures += 1
    print("ok" if failures == 0 else f"{failures} mismatches")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
