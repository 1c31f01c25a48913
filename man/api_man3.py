#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Section 3 manual pages from the API reference (docs/api.md): one page per group of
exports (each "## " section whose "### " headings are signatures), and for each export a
symbolic link NAME.3.gz to its group's page, so that `man 3 SM2Sign` finds it.

    api_man3.py API_MD OUT_DIR VERSION   writes OUT_DIR/<page>.3.gz and the links
    api_man3.py --names API_MD           prints "export page" per line

The pages are compressed with no name or time in the gzip header; their date is
SOURCE_DATE_EPOCH's when that is set, so that two builds of one tree give the same bytes.
"""
import datetime
import gzip
import io
import os
import re
import sys

_SPAN = re.compile(r"`([^`]+)`")
_CALL_NAME = re.compile(r"([A-Za-z_]\w*(?:::operator=)?)\s*\(")


def export_names(heading):
    """`int sWrite(int value, ...)`, `sWrite_2Ex` -> ["sWrite", "sWrite_2Ex"]; the class
    export is named by its class."""
    names = []
    for span in _SPAN.findall(heading):
        match = _CALL_NAME.search(span)
        name = match.group(1) if match else span if re.fullmatch(r"[A-Za-z_]\w*", span) else None
        if name:
            names.append(name.split("::")[0])
    return names


def groups(text):
    """[(title, intro lines, [(heading, lines)])] for the sections that describe exports."""
    found = []
    for section in re.split(r"^## ", text, flags=re.M)[1:]:
        title, _, body = section.partition("\n")
        parts = re.split(r"^### ", body, flags=re.M)
        entries = []
        for part in parts[1:]:
            heading, _, rest = part.partition("\n")
            entries.append((heading.strip(), rest.splitlines()))
        if entries and all(h.startswith("`") for h, _ in entries):
            found.append((title.strip(), parts[0].splitlines(), entries))
    return found


def page_name(title):
    return "quorbel-" + re.sub(r"[^a-z0-9]+", "-", title.lower()).strip("-")


def escape(text):
    return text.replace("\\", "\\e").replace("-", "\\-")


def inline(text):
    """Markdown spans to roff fonts; links keep their text."""
    text = re.sub(r"\[([^\]]+)\]\([^)]*\)", r"\1", text)
    out = []
    for i, piece in enumerate(re.split(r"`([^`]*)`", text)):
        if i % 2:
            out.append("\\fB" + escape(piece) + "\\fR")
            continue
        piece = escape(piece)
        piece = re.sub(r"\*\*([^*]+)\*\*", r"\\fB\1\\fR", piece)
        piece = re.sub(r"(?<![\w*])\*([^*\s][^*]*)\*(?![\w*])", r"\\fI\1\\fR", piece)
        out.append(piece)
    return "".join(out)


def line_out(text):
    """A text line, protected from being read as a request."""
    return "\\&" + text if text[:1] in (".", "'") else text


def blocks(lines):
    """Markdown blocks (paragraphs, bullet lists, tables, code) as roff lines."""
    roff, paragraph, code = [], [], None

    def flush():
        if paragraph:
            roff.append(".PP")
            roff.extend(line_out(inline(p)) for p in paragraph)
            paragraph.clear()

    for raw in lines:
        line = raw.rstrip()
        if code is not None:
            if line.startswith("```"):
                roff.extend([".PP", ".RS 4", ".nf"] + [line_out(escape(c)) for c in code] +
                            [".fi", ".RE"])
                code = None
            else:
                code.append(line)
        elif line.startswith("```"):
            flush()
            code = []
        elif not line.strip():
            flush()
        elif line.startswith("- "):
            flush()
            roff.extend([".IP \\(bu 2", line_out(inline(line[2:]))])
        elif line.startswith("|"):
            flush()
            cells = [c.strip() for c in line.strip("|").split("|")]
            if all(re.fullmatch(r":?-+:?", c) for c in cells):
                continue
            roff.extend([".TP", line_out(inline(cells[0])),
                         line_out(inline("; ".join(c for c in cells[1:] if c)))])
        elif roff and roff[-1] != ".PP" and not paragraph and raw.startswith("  "):
            roff.append(line_out(inline(line.strip())))  # a list item's next line
        else:
            paragraph.append(line.strip())
    flush()
    return roff


def render(title, intro, entries, version, date, others):
    name = page_name(title)
    names = []
    for heading, _ in entries:
        names += [n for n in export_names(heading) if n not in names]
    summary = title[:1].lower() + title[1:]
    roff = [f'.TH {name.upper()} 3 "{date}" "quorbel {version}" "Quorbel Library Functions"',
            ".SH NAME", ", ".join(escape(n) for n in names) + " \\- " + escape(summary),
            ".SH SYNOPSIS", ".nf", ".B #include <quorbel.h>", ".PP"]
    for heading, _ in entries:
        for span in _SPAN.findall(heading):
            if "(" in span and " " in span.split("(")[0]:
                roff.append(".B " + escape(span) + ";")
    roff += [".fi", ".PP", "Link with \\fB\\-lquorbel\\fR (or \\fB\\-lquorbel\\-emu\\fR).",
             ".SH DESCRIPTION"]
    roff += blocks(intro)
    for heading, lines in entries:
        roff += [".SS " + inline(heading)] + blocks(lines)
    roff += [".SH SEE ALSO", ", ".join(["\\fBlibquorbel\\fR(3)"] +
                                      [f"\\fB{escape(o)}\\fR(3)" for o in others if o != name]),
             ".PP", "The API reference, /usr/share/doc/libquorbel\\-dev/api.md.gz."]
    return name, names, "\n".join(roff) + "\n"


def write_gzip(path, text):
    buffer = io.BytesIO()
    with gzip.GzipFile(fileobj=buffer, mode="wb", compresslevel=9, mtime=0, filename="") as f:
        f.write(text.encode("utf-8"))
    data = buffer.getvalue()
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    with open(path, "wb") as f:
        f.write(data)


def pages(api_md, version="", date=""):
    with open(api_md, encoding="utf-8") as f:
        found = groups(f.read())
    others = [page_name(t) for t, _, _ in found]
    return [render(t, i, e, version, date, others) for t, i, e in found]


def main(argv):
    if argv[:1] == ["--names"] and len(argv) == 2:
        for page, names, _ in pages(argv[1]):
            for n in names:
                print(n, page)
        return 0
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    api_md, out, version = argv
    date = ""
    if os.environ.get("SOURCE_DATE_EPOCH", "").isdigit():
        stamp = datetime.datetime.fromtimestamp(int(os.environ["SOURCE_DATE_EPOCH"]),
                                                tz=datetime.timezone.utc)
        date = stamp.strftime("%Y-%m-%d")
    os.makedirs(out, exist_ok=True)
    for page, names, text in pages(api_md, version, date):
        write_gzip(os.path.join(out, page + ".3.gz"), text)
        for n in names:
            link = os.path.join(out, n + ".3.gz")
            if os.path.islink(link) and os.readlink(link) == page + ".3.gz":
                continue
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(page + ".3.gz", link)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
