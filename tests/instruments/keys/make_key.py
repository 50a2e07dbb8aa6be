#!/usr/bin/python3
"""Derives the project's 256-bit device-data test key pair.

The primes come from SHA-256 of a fixed label and a counter, so every run
gives the same pair. The public half is the library's default device-data
key; the private exponent exists only here and in the test fixtures.

    make_key.py [--out FILE]   writes the key as JSON (stdout without --out)
"""
import argparse
import hashlib
import json

LABEL = b"zorvan device-data test key"
EXPONENT = 65537
# Deterministic Miller-Rabin: these bases decide every number below 3.3e24
# exactly and make a composite of 128 bits pass with odds below 4^-13.
BASES = (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41)


def is_probable_prime(n):
    if n < 2:
        return False
    for p in BASES:
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for a in BASES:
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def prime_from(tag):
    counter = 0
    while True:
        digest = hashlib.sha256(LABEL + tag + counter.to_bytes(4, "big")).digest()
        # Top two bits set: the product of two such primes has 256 bits.
        candidate = int.from_bytes(digest[:16], "big") | (0b11 << 126) | 1
        if is_probable_prime(candidate) and (candidate - 1) % EXPONENT != 0:
            return candidate
        counter += 1


def make_key():
    p = prime_from(b"p")
    q = prime_from(b"q")
    n = p * q
    d = pow(EXPONENT, -1, (p - 1) * (q - 1))
    assert n.bit_length() == 256 and n >> 252 != 0
    return {"modulus": "%064X" % n, "exponent": "%X" % EXPONENT, "private_exponent": "%064X" % d,
            "p": "%X" % p, "q": "%X" % q}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out")
    args = parser.parse_args()
    text = json.dumps(make_key(), indent=2, sort_keys=True) + "\n"
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    else:
        print(text, end="")


if __name__ == "__main__":
    main()
