#!/usr/bin/env python3
"""Writes a Rust source for a diagnostics run.

Every `pub fn` starts at column 0 right after a line holding only "}", so that Enter before it
inserts exactly "\\n", and every function holds a `wrapping_mul(` call. Lines end in LF and the
file stays under 16 MiB, above which only a windowed syntax tree is kept.
"""

import argparse
import sys

LIMIT = 16 * 1024 * 1024


def function(index, long_line):
    body = f"    let a = x.wrapping_mul({index % 97 + 3});\n"
    if long_line:
        terms = " + ".join(f"a.wrapping_mul({n})" for n in range(40))
        body += f"    let b = {terms};\n    a ^ b\n"
    else:
        body += "    a ^ (a >> 7)\n"
    return f"pub fn step_{index:06}(x: u64) -> u64 {{\n{body}}}\n"


def source(lines, long_line):
    parts = ["pub struct Start {\n", "}\n"]
    count = 2
    index = 0
    while count < lines:
        text = function(index, long_line)
        parts.append(text)
        count += text.count("\n")
        index += 1
    return "".join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--lines", type=int, default=2000, help="at least this many lines")
    parser.add_argument("--long-lines", action="store_true", help="functions with one line far wider than a window")
    options = parser.parse_args()
    text = source(options.lines, options.long_lines).encode()
    if len(text) >= LIMIT:
        sys.exit(f"fixture of {len(text)} bytes is not under 16 MiB")
    with open(options.output, "xb") as out:
        out.write(text)


if __name__ == "__main__":
    main()
