#!/usr/bin/env python3
"""Every link between the project's documents leads somewhere: in README.md,
DEVELOPERS.md and docs/*.md, each relative link names a file or folder that
exists, and each #anchor a heading of its target, as GitHub makes anchors
from headings (lower case, punctuation dropped, blanks as hyphens, a number
added to a repeated one). Links to other sites are left alone.

Usage: docs_links_test.py SOURCE_FOLDER
"""
import os
import re
import sys

LINK = re.compile(r"(?<!!)\[[^\]]*\]\(([^)\s]+)\)")


def prose_lines(text):
    """The lines outside fenced code blocks."""
    fenced = False
    for line in text.splitlines():
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if not fenced:
            yield line


def anchors(path):
    found, seen = set(), {}
    with open(path, encoding="utf-8") as f:
        for line in prose_lines(f.read()):
            m = re.match(r"^#{1,6} +(.*?) *#*$", line)
            if not m:
                continue
            slug = re.sub(r"[^\w\- ]", "", m.group(1).lower()).replace(" ", "-")
            n = seen.get(slug, 0)
            seen[slug] = n + 1
            found.add(slug if n == 0 else f"{slug}-{n}")
    return found


def main():
    root = sys.argv[1]
    docs = ["README.md", "DEVELOPERS.md"] + sorted(
        os.path.join("docs", f) for f in os.listdir(os.path.join(root, "docs")) if f.endswith(".md"))
    failures, count = [], 0
    for doc in docs:
        path = os.path.join(root, doc)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for number, line in enumerate(prose_lines(text), 1):
            # Inline code is no link.
            for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue
                count += 1
                file, _, anchor = target.partition("#")
                dest = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
                if not os.path.exists(dest):
                    failures.append(f"{doc}: {target}: no {os.path.relpath(dest, root)}")
                elif anchor and (not dest.endswith(".md") or anchor not in anchors(dest)):
                    failures.append(f"{doc}: {target}: no heading #{anchor} in "
                                    f"{os.path.relpath(dest, root)}")
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    if failures:
        return 1
    print(f"ok: {count} links in {len(docs)} documents")
    return 0


if __name__ == "__main__":
    sys.exit(main())
