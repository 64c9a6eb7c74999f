#!/usr/bin/env python3
"""The manual page says what --help says: each line of the real program's
--help is found in the page as man renders it, in the same order, with
groff finding nothing to warn about.

The page lays the usage out in sections: the first line "<program>
<version> : <summary>" is the name line "<program> - <summary>" and the
page's footer; a heading line at the left margin ("<Heading> :" or
"<Heading> : <text>") that opens a paragraph is a section in capitals
("Usage" is SYNOPSIS) with the text below it; an entry "<term>  <text>" is
the term, then its text.
The configuration folder, which --help gives for the home it runs in, is
the page's ~/.config/... form.

Usage: man_page_test.py --binary ORDIVEX --page ordivex.1
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def collapse(text):
    return " ".join(text.split())


def rendered(page):
    """The page as man shows it, without hyphenation or justification, one
    line of text per paragraph, formatting left out."""
    env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "MANWIDTH": "400", "HOME": "/nonexistent"}
    run = subprocess.run(["man", "--no-hyphenation", "--no-justification", "-l", page],
                         env=env, capture_output=True, text=True, check=False)
    if run.returncode != 0:
        sys.exit(f"FAIL: man -l {page}: {run.stderr}")
    return run.stdout


def groff_warnings(page):
    run = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", page],
                         env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"},
                         capture_output=True, text=True, check=False)
    return run.stderr.strip() if run.returncode == 0 else f"status {run.returncode}: {run.stderr}"


def help_text(binary, home):
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "LANG": "C.UTF-8"}
    run = subprocess.run([binary, "--help"], env=env, capture_output=True, text=True,
                         check=False, timeout=20)
    if run.returncode != 0 or run.stderr:
        sys.exit(f"FAIL: --help: status {run.returncode}, {run.stderr}")
    return run.stdout


def expectations(help_lines):
    """What the page must hold for each line of --help, in order."""
    heading = re.compile(r"^(\S.*?) :(?: (.*))?$")
    entry = re.compile(r"^ +(\S+(?: \S+)*?)  +(?!: )(\S.*)$")
    first = True
    opens = True  # the line opens a paragraph
    for line in help_lines:
        if not line.strip():
            opens = True
            continue
        opening, opens = opens, False
        if first:
            first = False
            m = heading.match(line)
            if not m:
                yield line, [collapse(line)]
                continue
            program = m.group(1).split()[0]
            yield line, [f"{program} - {collapse(m.group(2) or '')}"]
            continue
        m = heading.match(line) if opening else None
        if m and not line.startswith(" "):
            title = "SYNOPSIS" if m.group(1) == "Usage" else m.group(1).upper()
            yield line, [title] + ([collapse(m.group(2))] if m.group(2) else [])
            continue
        m = entry.match(line)
        if m:
            yield line, [collapse(m.group(1)), collapse(m.group(2))]
            continue
        yield line, [collapse(line)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--page", required=True)
    args = ap.parse_args()

    if not all(os.path.exists(p) for p in ("/usr/bin/man", "/usr/bin/groff")):
        print("skipped: no man or groff (Debian's man-db)")
        return 77
    failures = []
    warnings = groff_warnings(args.page)
    if warnings:
        failures.append(f"groff warns: {warnings}")

    with tempfile.TemporaryDirectory() as home:
        usage = help_text(args.binary, home)
    usage = usage.replace(home, "~")
    page = rendered(args.page)
    text = collapse(page)
    at = 0
    for line, pieces in expectations(usage.splitlines()):
        for piece in pieces:
            found = text.find(piece, at)
            if found < 0:
                failures.append(f"--help line {line!r}: {piece!r} is not in the page "
                                f"after {text[max(0, at - 40):at]!r}")
                break
            at = found + len(piece)
    version_line = usage.splitlines()[0].split(" : ")[0]
    last = page.rstrip().splitlines()[-1] if page.strip() else ""
    if version_line not in last:
        failures.append(f"footer {last!r} does not name {version_line!r}")

    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    if failures:
        print(page, file=sys.stderr)
        return 1
    print(f"ok: {len(usage.splitlines())} lines of --help in {args.page}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
