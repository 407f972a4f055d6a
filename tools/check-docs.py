#!/usr/bin/env python3
"""Keeps the documentation true to the tree.

    python3 tools/check-docs.py                 the static checks
    python3 tools/check-docs.py --list-texts    the failure texts found
    python3 tools/check-docs.py --examples BUILD [PAGE]
                                                runs the pages' examples
                                                (those of PAGE alone)
    python3 tools/check-docs.py --example-pages
                                                the pages that have some
    python3 tools/check-docs.py --installed-examples ROOT
                                                runs those the packages
                                                extracted into ROOT ship
    python3 tools/check-docs.py --pictures-record
                                                the record of the pictures
                                                (tools/screenshots.sh)

The static checks:

1. Links. Every relative link and image of README.md and docs/*.md names a
   file of the tree, and its #anchor, when it has one into a Markdown file, a
   heading of that file (GitHub's anchors).

2. Commands. Every fenced block of those pages carries a language: `sh` for
   commands to paste, anything else (`text`, `yaml`) for output, synopses and
   files; every example of the manual pages (man/*.1.in, .EX to .EE) is
   commands. A line of an `sh` block or of an example is ours when one of
   its commands is one of our programs (torviflash, torvi-sim,
   torvi-station, torviflash-gui, torvi-chip, by any path) or a script under
   tools/ or bench/. A block whose lines of ours are all runnable here is
   run whole by --examples (the CTest tests docs_examples_PAGE, one for
   each page that --example-pages lists, side by side); a line of ours
   that is not runnable here is in NOT_RUNNABLE below, with the reason, and
   a block holding one is not run. An entry of NOT_RUNNABLE that no page
   holds any more fails too. A block that is run names no fixed path under
   /tmp and no fixed port on this machine: it makes its names under a folder
   of `mktemp -d` and lets the kernel hand out its ports, so that it runs
   beside anything else on the host.

   --examples BUILD runs each such block as a user pastes it at the top of
   the tree (build/ being BUILD), and --installed-examples ROOT as a user of
   the packages extracted into ROOT pastes it anywhere else: the pages and
   manual pages that the packages ship, their programs on the PATH, and
   /usr/share/doc/torviflash read from ROOT. --examples also makes the
   Makefile of docs/flashing.md with GNU make against an emulator, with
   nothing on the PATH but the line of docs/development.md that puts the
   build's programs (build/bin/) there. Each block runs in a private
   folder (TMPDIR, so its `mktemp -d` lands there) as a session of its own.
   A block fails when it fails under `bash -e -o pipefail`, when it runs
   longer than 300 s, when it writes into its working folder, and when it
   leaves a process running: each example stops what it started. A reaper,
   a process of its own outside this one's tree, ends every session still
   open when this program ends, however it ends (even killed), since it
   learns of that end from a pipe that only this program holds.

3. Failure texts. Every text that the sources can print on a failure has an
   entry in docs/troubleshooting.md. The texts are taken from the C++ files
   under src/ by this rule (comments left out, adjacent literals joined, the
   literals of one argument joined by "anything" where code such as
   `+ name +` lies between them, `a ? "x" : "y"` giving both):
     - the text argument of the calls that print or hand on a failure:
       ErrorText, ReasonText, Status (the flasher's view), WriteErrorLine
       (a line on standard error), ReportFailure and ReportNetworkFailure
       (the port), Usage (the console's usage reasons), Refuse, Fail, Break,
       InputError and Describe (the HEX loader's, the settings file's and
       the station's reasons);
     - the format of an snprintf into a buffer that holds a reason: one
       whose name holds reason, why, missing, broken or is `out`;
     - the right side of `error = ...;` (the usage errors of the options);
     - the named constants `const char* const NAME = "...";` of src/serial
       and src/flasher (the HEX loader's and the port's fixed texts);
     - a `return "...";` in a function whose name holds Failure, Unreadable
       or KindOf (the parts that complete a reason);
     - in src/gui, the literals of tr() and QStringLiteral() that hold a
       word of FAILURE_WORDS;
     - and, as a net for a new kind of call, any literal under src/ that
       holds a word of FAILURE_WORDS.
   A text that holds fewer than three letters outside its placeholders
   (printf's %s, %u, ... and Qt's %1) is no entry of its own. Each text
   becomes a pattern in which a placeholder matches anything and a line end
   a blank; it must match within one heading or one table row of the page
   (backticks and backslashes left out), so an entry may show an example
   value (`/dev/ttyUSB0`) or a name in capitals (`DEVICE`) in place of a
   placeholder. Texts that are no failure are in NOT_FAILURES (whole, or by
   how they begin where the key ends in "*"), each with the reason.

4. Pictures. docs/gui.png and docs/station.png are taken from the window as
   it is, docs/line.png from torvi-line's page in headless Chromium:
   tools/pictures.sha256, which tools/screenshots.sh writes when it takes
   them, holds the SHA-256 of every file of src/gui and src/line/page, of
   the tests that set the scenes (tests/gui/PicturesTest.cpp,
   tests/line/LinePageTest.cpp and LinePage.py) and of the pictures; a
   change to any of them without new pictures fails. (By content, not by time: a
   clone gives every file the time of the checkout.)
"""

import ctypes
import gzip
import hashlib
import os
import re
import signal
import shutil
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TROUBLESHOOTING = os.path.join("docs", "troubleshooting.md")
DEVELOPMENT = os.path.join("docs", "development.md")
FLASHING = os.path.join("docs", "flashing.md")

OUR_PROGRAMS = {"torviflash", "torvi-sim", "torvi-station", "torvi-line", "torviflash-gui",
                "torvi-chip"}

# Command lines of the pages that the examples test does not run, and why,
# as "page: line" (a line's comment after " # " left out).
NOT_RUNNABLE = {
    "README.md: bash tools/demo.sh":
        "installs what is missing and builds a tree of its own: the test command's own job",
    "README.md: bash tools/run-tests.sh":
        "the test command itself",
    "docs/flashing.md: torviflash /dev/ttyUSB0 firmware.hex </dev/null":
        "needs a TORVI on a USB serial adapter",
    "docs/flashing.md: torviflash </dev/null":
        "reads a settings file that names a real device",
    "docs/production-line.md: torvi-station --json --log /srv/line1.log firmware.hex /dev/ttyUSB0 /dev/ttyUSB1 /dev/ttyUSB2 /dev/ttyUSB3":
        "needs four adapters and a writable /srv",
    "docs/production-line.md: torvi-station --watch /dev/serial/by-id --match 'usb-FTDI_*' --jobs 8 --log /srv/line1.log firmware.hex":
        "watches for real adapters until Ctrl-C",
    "docs/production-line.md: torvi-station --watch /dev/serial/by-path --jobs 8 --log /srv/line1.log firmware.hex":
        "watches for real adapters until Ctrl-C",
    "docs/production-line.md: torvi-station --store /srv/line1.db --serial-at 0x0400 --serial-series line-1 --serial-first 100000 firmware.hex /dev/ttyUSB0 /dev/ttyUSB1":
        "needs two adapters, a writable /srv and firmware with a placeholder at 0x0400",
    "docs/production-line.md: torvi-station --store postgresql://line@db.example/production --serial-at 0x0400 --serial-format ascii:8 --serial-series line-1 firmware.hex /dev/ttyUSB0":
        "needs a PostgreSQL server and an adapter",
    "docs/development.md: bash bench/run.sh [BUILD-DIR]":
        "a Release build of its own and five minutes of runs",
    "docs/development.md: python3 tools/check-docs.py":
        "this check: the test command and CTest run it",
    "docs/development.md: python3 tools/check-docs.py --examples build docs/settings.md":
        "this check: CTest runs each page's examples as a test of its own",
    "man/torviflash.1.in: torviflash /dev/ttyUSB0 firmware.hex":
        "needs a TORVI on a USB serial adapter",
    "man/torviflash.1.in: torviflash </dev/null":
        "reads a settings file that names a real device",
    "man/torviflash.1.in: torviflash rfc2217://labhost:3001 firmware.hex":
        "needs a serial server named labhost with a TORVI behind it",
    "man/torvi-station.1.in: torvi-station --json --log /srv/line1.log firmware.hex /dev/ttyUSB0 /dev/ttyUSB1 /dev/ttyUSB2 /dev/ttyUSB3":
        "needs four adapters and a writable /srv",
    "man/torvi-station.1.in: torvi-station --watch /dev/serial/by-id --match 'usb-FTDI_*' --jobs 8 --log /srv/line1.log firmware.hex":
        "watches for real adapters until Ctrl-C",
    "man/torvi-station.1.in: torvi-station --boot-expect 'TORVI app' --boot-wait 5 --boot-baud 9600 --log /srv/line1.log firmware.hex /dev/ttyUSB0 /dev/ttyUSB1":
        "needs two adapters with boards whose firmware greets, and a writable /srv",
    "man/torvi-station.1.in: torvi-station --store /srv/line1.db --serial-at 0x0400 --serial-series line-1 --serial-first 100000 firmware.elf /dev/ttyUSB0":
        "needs an adapter, a writable /srv and firmware with a placeholder at 0x0400",
    "man/torvi-line.1.in: torvi-line --store /srv/line1.db":
        "serves a store in /srv until it is stopped",
    "man/torvi-line.1.in: torvi-line --store postgresql://line_view@db.example/production --listen 0.0.0.0:8080":
        "needs a PostgreSQL server, and serves until it is stopped",
    "man/torviflash-gui.1.in: torvi-sim --link ./ttyTORVI >/dev/null & sim=$!":
        "the emulator of the window's try below, which waits for the user",
    "man/torviflash-gui.1.in: torviflash-gui":
        "opens the window and waits for the user",
    "man/torvi-sim.1.in: torvi-sim --link ./ttyTORVI --wire-time --chunks 16":
        "an emulator that waits for a flash of the reader's own; the dry runs above flash one",
    "man/torvi-sim.1.in: torvi-sim --link ./ttyTORVI --late 2500 --busy drop":
        "an emulator that waits for a flash of the reader's own; the dry runs above flash one",
}

FAILURE_WORDS = re.compile(
    r"Can't|Could not|cannot|\bfailed\b|\bFailed\b|ERROR|\berror\b|refused|too long|"
    r"not written|does not exist|\bTimeout\b|TIMEOUT|\bdead\b|no permission|in use|"
    r"Cancel|garbled|not a regular file|denied|is not in the production log")

# Texts the rule finds that are no failure, and why.
NOT_FAILURES = {
    "Building  RAM !": "the status of the image phase under way",
    "Try to connect TORVI !": "the status of the connect phase under way",
    "Flashing Firmware !": "the status of the flash phase under way",
    "TORVI ready to start !": "the status of a flashed device",
    "Torvi Flash help ": "the title of the help text a lone argument asks for",
    "Try 'torvi-station --help'.\n": "the hint under a usage error, not a failure of its own",
    "torvi-station: %s\n": "the frame of the station's usage and input errors, each an entry",
    "Try 'torvi-line --help'.\n": "the hint under a usage error, not a failure of its own",
    "torvi-line: %s\n": "the frame of torvi-line's usage errors, each an entry",
    "usage: torvi-line --store STORE*": "the help text of torvi-line",
    "\nTORVI Flash: %s%s%s%s": "the frame of the port's failures, each an entry",
    "\nTORVI Flash: %s\n": "the frame of the reason lines, each an entry",
    "Cancel": "the label of the window's Cancel button",
    "stationCancel": "the object name of the station view's Cancel button",
    "The station is flashing. Cancel every running flash and close the window?":
        "the question the window asks before it closes during a station run",
    "%d \t\t#Timeout*": "a line of the settings file as it is written",
    "Usage: torvi-sim [OPTION]...*": "the help text of torvi-sim",
    "usage: torvi-station [OPTIONS]*": "the help text of torvi-station",
    "garbled_bytes": "a counter of torvi-sim's report",
    "refused_end_frames": "a counter of torvi-sim's report",
    "failed": "a word of torvi-sim's report, not printed alone",
}

# --------------------------------------------------------------------------
# Markdown


def pages():
    found = ["README.md"]
    for name in sorted(os.listdir(os.path.join(TOP, "docs"))):
        if name.endswith(".md"):
            found.append(os.path.join("docs", name))
    return found


def read(path, top=TOP):
    """A file of the tree (or of an extracted package, under top), gzipped or
    not."""
    path = os.path.join(top, path)
    if path.endswith(".gz"):
        with gzip.open(path, "rt", encoding="utf-8") as f:
            return f.read()
    with open(path, encoding="utf-8") as f:
        return f.read()


def outside_fences(text):
    """The lines of a Markdown text that are not inside a fenced block."""
    inside = False
    for line in text.split("\n"):
        if line.startswith("```"):
            inside = not inside
            continue
        if not inside:
            yield line


def slug(heading):
    text = heading.strip().lower().replace("`", "")
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found = set()
    for line in outside_fences(read(path)):
        m = re.match(r"#+ (.*)", line)
        if m:
            found.add(slug(m.group(1)))
    return found


# lintian refuses a line of a source file longer than this many bytes; the
# one page it is told to let pass (debian/source/lintian-overrides).
LINE_LIMIT = 512
LONG_LINES_ALLOWED = {"docs/production-line.md"}


def check_line_lengths(errors):
    for page in pages():
        if page in LONG_LINES_ALLOWED:
            continue
        for number, line in enumerate(read(page).split("\n"), 1):
            if len(line.encode("utf-8")) > LINE_LIMIT:
                errors.append(f"{page}:{number}: a line of {len(line.encode('utf-8'))} bytes, "
                              f"which lintian refuses over {LINE_LIMIT}")


def check_links(errors):
    for page in pages():
        for line in outside_fences(read(page)):
            for target in re.findall(r"\]\(([^)\s]+)\)", re.sub(r"`[^`]*`", "", line)):
                if re.match(r"[a-z]+:", target):
                    continue
                path, _, anchor = target.partition("#")
                resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                if not os.path.exists(os.path.join(TOP, resolved)):
                    errors.append(f"{page}: the link {target} names no file")
                elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
                    errors.append(f"{page}: the link {target} names no heading of {resolved}")


def fenced_blocks(text):
    """(language, [lines]) of each fenced block of a page."""
    blocks, current, language = [], None, None
    for line in text.split("\n"):
        if line.startswith("```"):
            if current is None:
                language, current = line[3:].strip(), []
            else:
                blocks.append((language, current))
                current = None
        elif current is not None:
            current.append(line)
    return blocks


SKIPPED_WORDS = {"sudo", "exec", "bash", "sh", "python3", "then", "do", "!", "time"}


def programs_of(line):
    """The programs a shell line runs, as far as a paste shows them."""
    found = []
    for part in re.split(r"\|\||&&|[|;&]|\$\(|<\(|\(", line):
        words = part.split()
        while words and (words[0] in SKIPPED_WORDS or re.match(r"\w+=", words[0]) or
                         words[0].startswith("<") or words[0].startswith(">")):
            words.pop(0)
        if words:
            found.append(words[0].strip("\"'"))
    return found


def is_ours(program):
    return (os.path.basename(program) in OUR_PROGRAMS or program.startswith("tools/") or
            program.startswith("bench/"))


# The escapes of roff that the examples of the manual pages use, as a
# reader sees them (\e last: it makes a backslash).
ROFF_ESCAPES = [("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\(ti", "~"), ("\\&", ""),
                ("\\e", "\\")]


def unroff(line):
    for escape, text in ROFF_ESCAPES:
        line = line.replace(escape, text)
    return line


def man_examples(text):
    """("sh", [lines]) of each example (.EX to .EE) of a manual page."""
    blocks, current = [], None
    for line in text.split("\n"):
        if line.startswith(".EX"):
            current = []
        elif line.startswith(".EE") and current is not None:
            blocks.append(("sh", current))
            current = None
        elif current is not None:
            current.append(unroff(line))
    return blocks


def documents(root=None):
    """(page, blocks) of the pages and the manual pages: the tree's, or with
    root those that the packages extracted into root ship. A page is named
    as in the tree."""
    if root is None:
        found = [(page, fenced_blocks(read(page))) for page in pages()]
        for name in sorted(os.listdir(os.path.join(TOP, "man"))):
            if name.endswith(".1.in"):
                page = os.path.join("man", name)
                found.append((page, man_examples(read(page))))
        return found
    found = []
    doc = os.path.join(root, "usr/share/doc/torviflash")
    shipped = ["README.md"] + sorted(os.path.join("docs", n) for n in os.listdir(os.path.join(doc, "docs"))
                                     if n.endswith((".md", ".md.gz")))
    for path in shipped:
        found.append((re.sub(r"\.gz$", "", path), fenced_blocks(read(path, doc) if os.path.exists(
            os.path.join(doc, path)) else read(path + ".gz", doc))))
    manuals = os.path.join(root, "usr/share/man/man1")
    for name in sorted(os.listdir(manuals)):
        page = os.path.join("man", re.sub(r"\.gz$", "", name) + ".in")
        found.append((page, man_examples(read(name, manuals))))
    return found


def logical_lines(lines):
    """The lines of a block with each continued line (ending in a backslash)
    joined to the next."""
    joined, pending = [], ""
    for line in lines:
        if line.rstrip().endswith("\\"):
            pending += line.rstrip()[:-1].strip() + " "
        else:
            joined.append(pending + line.strip())
            pending = ""
    if pending:
        joined.append(pending.strip())
    return joined


FIXED_NAMES = [
    (re.compile(r"(?<![\w$}/.])/tmp/"), "a fixed path under /tmp (make the names under a folder of mktemp -d)"),
    (re.compile(r"\b(?:127\.0\.0\.1|localhost)[:,](?!0\b)\d+"),
     "a fixed port on this machine (let the kernel hand one out: port 0)"),
]


def command_blocks(errors, found=None):
    """The `sh` blocks that the examples test runs, as (page, text)."""
    runnable, listed_seen = [], set()
    for page, blocks in found if found is not None else documents():
        for language, lines in blocks:
            if not language:
                errors.append(f"{page}: a fenced block without a language "
                              f"(sh for commands, text for output): {lines[:1]}")
                continue
            if language != "sh":
                continue
            commands = [re.sub(r"\s+# .*$", "", l).strip() for l in logical_lines(lines)]
            ours = [l for l in commands
                    if not l.startswith("#") and any(is_ours(p) for p in programs_of(l))]
            listed = [l for l in ours if f"{page}: {l}" in NOT_RUNNABLE]
            listed_seen.update(f"{page}: {l}" for l in listed)
            if ours and not listed:
                runnable.append((page, "\n".join(lines)))
                for pattern, what in FIXED_NAMES:
                    m = pattern.search("\n".join(commands))
                    if m:
                        errors.append(f"{page}: a block that is run names {what}: "
                                      f"'{m.group(0)}' in '{ours[0]}'")
            for line in ours:
                if f"{page}: {line}" not in NOT_RUNNABLE and listed:
                    errors.append(f"{page}: '{line}' is in a block that is not run "
                                  f"(it holds '{listed[0]}'): give it a block of its own")
    for line in NOT_RUNNABLE:
        if line not in listed_seen:
            errors.append(f"NOT_RUNNABLE lists '{line}', which no page holds any more")
    return runnable


# --------------------------------------------------------------------------
# The failure texts of the sources

TOKEN = re.compile(r'''
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
  | (?P<char>'(?:\\.|[^'\\\n])+')
  | (?P<word>[A-Za-z_]\w*)
  | (?P<punct>->|::|[-+*/%<>=!&|^~?:;,.(){}\[\]#])
  | (?P<other>\S)
''', re.S | re.X)

ESCAPES = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "\\": "\\", "'": "'", "0": "\0"}


def unescape(literal):
    body = literal[literal.index('"') + 1:-1]
    return re.sub(r"\\(x[0-9A-Fa-f]+|.)",
                  lambda m: ESCAPES.get(m.group(1), "?" if m.group(1)[0] == "x" else m.group(1)),
                  body)


def tokens(text):
    """(kind, value, line) of the code, with adjacent string literals joined."""
    result = []
    line = 1
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        value = m.group(kind)
        start_line = line + text.count("\n", 0, m.start()) - text.count("\n", 0, m.start())
        if kind == "comment":
            continue
        if kind == "string":
            value = unescape(value)
            if result and result[-1][0] == "string":
                result[-1] = ("string", result[-1][1] + value, result[-1][2])
                continue
        result.append((kind, value, text.count("\n", 0, m.start()) + 1))
    return result


def call_arguments(toks, open_index):
    """The arguments of a call whose "(" is at open_index, as token lists."""
    args, current, depth = [], [], 0
    for kind, value, _ in toks[open_index:]:
        if value in "([{" and kind == "punct":
            depth += 1
            if depth == 1:
                continue
        elif value in ")]}" and kind == "punct":
            depth -= 1
            if depth == 0:
                args.append(current)
                return args
        elif value == "," and depth == 1 and kind == "punct":
            args.append(current)
            current = []
            continue
        current.append((kind, value))
    return args


HOLE = "\x00"


def texts_of(expression):
    """The texts an expression can make: its literals, joined by a hole where
    code lies between them; the branches of ?: apart."""
    texts, current, pending_gap = [], "", False
    for kind, value in expression + [("punct", "?")]:
        if kind == "string":
            if current and pending_gap:
                current += HOLE
            current += value
            pending_gap = False
        elif kind == "punct" and value in "?:":
            if current:
                texts.append(current)
            current, pending_gap = "", False
        else:
            pending_gap = True
    return texts


PRINTERS = {
    "ErrorText": [0], "ReasonText": [0], "Status": [0], "WriteErrorLine": [0],
    "ReportFailure": [0], "ReportNetworkFailure": [0], "Usage": [0], "Refuse": None,
    "Fail": [0], "Break": [1], "InputError": [0], "Describe": [2],
}
REASON_BUFFER = re.compile(r"reason|why|missing|broken|^out$", re.I)


def source_texts(path):
    """(text, line) of every failure text that one source file can print."""
    text = open(path, encoding="utf-8").read()
    relative = os.path.relpath(path, TOP)
    toks = tokens(text)
    found, net = [], []

    def add(expression, line):
        for t in texts_of(expression):
            found.append((t, line))

    functions = []  # (line, name) of the definitions at column 0
    for m in re.finditer(r"^(?:[\w:*&<> ]+?\s)?([\w:~]+)\(", text, re.M):
        functions.append((text.count("\n", 0, m.start()) + 1, m.group(1)))

    def function_at(line):
        name = ""
        for start, candidate in functions:
            if start <= line:
                name = candidate
        return name

    for i, (kind, value, line) in enumerate(toks):
        following = toks[i + 1][1] if i + 1 < len(toks) else ""
        if kind == "word" and following == "(":
            args = call_arguments(toks, i + 1)
            if value in PRINTERS:
                for n in PRINTERS[value] or range(len(args)):
                    if n < len(args):
                        add(args[n], line)
            elif value == "snprintf" and len(args) >= 3:
                buffer = "".join(v for _, v in args[0]).split(".")[-1]
                if REASON_BUFFER.search(buffer):
                    add(args[2], line)
            elif value in ("tr", "QStringLiteral") and relative.startswith("src/gui/"):
                for t in texts_of(args[0] if args else []):
                    if FAILURE_WORDS.search(t):
                        found.append((t, line))
        elif kind == "word" and value == "error" and following == "=":
            j = i + 2
            expression = []
            while j < len(toks) and toks[j][1] != ";":
                expression.append(toks[j][:2])
                j += 1
            add(expression, line)
        elif kind == "word" and value == "return" and toks[i + 1][0] == "string" and \
                re.search(r"Failure|Unreadable|KindOf", function_at(line)):
            found.append((toks[i + 1][1], line))
        elif kind == "string" and FAILURE_WORDS.search(value):
            net.append((value, line))
    for m in re.finditer(r"^const char\* const [A-Z_]+ =\s*((?:\"(?:\\.|[^\"\\])*\"\s*)+);",
                         text, re.M):
        if relative.startswith(("src/serial/", "src/flasher/")):
            found.append(("".join(unescape(s) for s in re.findall(r"\"(?:\\.|[^\"\\])*\"", m.group(1))),
                          text.count("\n", 0, m.start()) + 1))
    # The net adds a literal only where no rule took it, whole or in part.
    taken = [t for t, _ in found]
    found += [(t, line) for t, line in net if not any(t.strip() in whole for whole in taken)]
    return found


def listed_as(key, text):
    """A key of NOT_FAILURES is the whole text, or its beginning before a "*"."""
    return text.startswith(key[:-1]) if key.endswith("*") else text == key


def not_a_failure(text):
    return any(listed_as(key, text) for key in NOT_FAILURES)


PLACEHOLDER = re.compile(r"%[-+ #0]*(?:\*|\d+)?(?:\.(?:\*|\d+))?(?:hh|h|ll|l|z|j|t)?[diouxXcsfgeEp]|%\d")


def pattern_of(text):
    """The regular expression an entry of the text must match, or None when
    the text is too short to stand alone."""
    holed = PLACEHOLDER.sub(HOLE, text.replace("%%", "%"))
    holed = re.sub(r"\s+", " ", holed).strip(" " + HOLE)
    if len(re.findall(r"[A-Za-z]", holed.replace(HOLE, ""))) < 3:
        return None
    pieces = [re.escape(p.strip()).replace(r"\ ", r"\s+") for p in holed.split(HOLE)]
    return re.compile(r".*?".join(p for p in pieces if p))


def failure_texts():
    found = {}
    for folder, _, names in os.walk(os.path.join(TOP, "src")):
        for name in sorted(names):
            if name.endswith((".cpp", ".h")):
                path = os.path.join(folder, name)
                for text, line in source_texts(path):
                    found.setdefault(text, f"{os.path.relpath(path, TOP)}:{line}")
    return found


def entries():
    """The headings and table rows of the troubleshooting page, as a user
    reads them."""
    result = []
    for line in outside_fences(read(TROUBLESHOOTING)):
        if line.startswith("#") or line.startswith("|"):
            result.append(re.sub(r"\s+", " ", line.replace("`", "").replace("\\", "")))
    return result


def check_failure_texts(errors):
    lines = entries()
    for text, where in sorted(failure_texts().items(), key=lambda item: item[1]):
        if not_a_failure(text):
            continue
        pattern = pattern_of(text)
        if pattern and not any(pattern.search(line) for line in lines):
            errors.append(f"{where}: the failure text {text!r} has no entry in {TROUBLESHOOTING}")
    texts = failure_texts()
    for start in NOT_FAILURES:
        if not any(listed_as(start, text) for text in texts):
            errors.append(f"NOT_FAILURES lists {start!r}, which the sources no longer hold")


# --------------------------------------------------------------------------
# The pictures of the window

PICTURES = ["docs/gui.png", "docs/station.png", "docs/line.png"]
PICTURES_RECORD = os.path.join("tools", "pictures.sha256")


def picture_inputs():
    """The files the pictures are taken from (the window's sources, the line
    view's page, and the tests that set the scenes) and the pictures
    themselves."""
    def folder(*path):
        return sorted(os.path.join(*path, n) for n in os.listdir(os.path.join(TOP, *path)))
    scenes = ["tests/gui/PicturesTest.cpp", "tests/line/LinePageTest.cpp", "tests/line/LinePage.py"]
    return folder("src", "gui") + folder("src", "line", "page") + scenes + PICTURES


def pictures_record():
    """sha256sum's lines of the picture inputs."""
    lines = []
    for path in picture_inputs():
        with open(os.path.join(TOP, path), "rb") as f:
            lines.append(f"{hashlib.sha256(f.read()).hexdigest()}  {path}\n")
    return "".join(lines)


def check_pictures(errors):
    try:
        recorded = read(PICTURES_RECORD)
    except OSError:
        recorded = ""
    if recorded != pictures_record():
        old = {line[66:]: line[:64] for line in recorded.splitlines()}
        new = {line[66:]: line[:64] for line in pictures_record().splitlines()}
        changed = sorted(p for p in set(old) | set(new) if old.get(p) != new.get(p))
        errors.append(f"{', '.join(PICTURES)} were not taken from the sources as they are "
                      f"({', '.join(changed)} changed since): run tools/screenshots.sh")


# --------------------------------------------------------------------------
# Running the examples


# The variable that names, in the environment of every process of a block,
# the tree it was started from: tests/LeftoverProcessesTest.py finds by it
# what a run left behind.
MARKER = "TORVI_TEST_TREE"
BLOCK_SECONDS = 300
PR_SET_CHILD_SUBREAPER = 36


def session_members(session):
    """The live processes (not zombies) of a session, as (pid, command)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        command = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) == session and fields[0] not in "ZX":
            found.append((int(name), command))
    return found


def end_session(session):
    """Ends every process of a session: its process groups, and any process
    of it that moved to a group of its own."""
    for _ in range(1000):
        try:
            os.killpg(session, signal.SIGKILL)
        except OSError:
            pass
        members = session_members(session)
        if not members:
            return
        for pid, _ in members:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.01)  # a killed process takes a moment to become a zombie


def reaper():
    """Reads "+SESSION" and "-SESSION" lines, the sessions that the examples
    run opened and closed, until the pipe ends: when the run has ended,
    however. Then ends every session still open. It leaves its parent at
    once, so that it is no process of the run's tree, which a test driver
    may kill whole."""
    if os.fork() != 0:
        os._exit(0)
    sessions = set()
    for line in sys.stdin:
        if line[:1] == "+":
            sessions.add(int(line[1:]))
        elif line[:1] == "-":
            sessions.discard(int(line[1:]))
    for session in sessions:
        end_session(session)
    return 0


def start_reaper():
    """The write end of the pipe to the reaper; this process alone holds it."""
    read_end, write_end = os.pipe()
    env = {k: v for k, v in os.environ.items() if k != MARKER}
    subprocess.run([sys.executable, os.path.abspath(__file__), "--reaper"], stdin=read_end,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                   start_new_session=True, check=True)
    os.close(read_end)
    return os.fdopen(write_end, "w", buffering=1)


def become_subreaper():
    """The processes that a block leaves behind when its shell ends become
    this process's children, not init's: they stay within the run's tree."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def reap_children():
    """Collects the ended processes that came to this one as their subreaper
    (never waiting for one still running)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def run_block(block, top, env, reaper_pipe):
    """(exit status or None after the time limit, output, what it left
    running) of one block run as a session of its own in top."""
    with tempfile.TemporaryFile() as output:
        child = subprocess.Popen(["bash", "-e", "-o", "pipefail", "-c", block], cwd=top, env=env,
                                 stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                 start_new_session=True)
        reaper_pipe.write(f"+{child.pid}\n")
        try:
            status = child.wait(timeout=BLOCK_SECONDS)
            left = session_members(child.pid)
        except subprocess.TimeoutExpired:
            status, left = None, []
        end_session(child.pid)
        child.wait()
        reap_children()
        reaper_pipe.write(f"-{child.pid}\n")
        output.seek(0)
        return status, output.read().decode(errors="replace"), left


def run_examples(blocks, path, links=None, rewrite=None):
    """Runs each block in a scratch folder of its own: its working folder
    top/ (holding the links given, name to target), its TMPDIR tmp/, with
    the folders of path first on the PATH. rewrite: (old, new) replaced in
    each block. A block that names build/PROGRAM not in links' build is
    skipped (the firmware and the chip model need avr-gcc and simavr)."""
    links = links or {}
    reaper_pipe = start_reaper()
    become_subreaper()
    failures = 0
    for page, block in blocks:
        build = links.get("build")
        unbuilt = [p for p in re.findall(r"\bbuild/[\w/.-]+", block)
                   if not build or not os.path.exists(os.path.join(build, p[len("build/"):]))]
        if unbuilt:
            print(f"skipped {page}: {unbuilt[0]} was not built")
            continue
        if rewrite:
            block = block.replace(*rewrite)
        scratch = tempfile.mkdtemp(prefix="torvi-docs-")
        try:
            top, tmp = os.path.join(scratch, "top"), os.path.join(scratch, "tmp")
            os.mkdir(top)
            os.mkdir(tmp)
            for name, target in links.items():
                os.symlink(target, os.path.join(top, name))
            env = dict(os.environ, TMPDIR=tmp, PATH=os.pathsep.join(path + [os.environ.get("PATH", "")]))
            status, output, left = run_block(block, top, env, reaper_pipe)
            written = sorted(set(os.listdir(top)) - set(links))
            if status is None:
                why = f"no end within {BLOCK_SECONDS} s"
            elif status != 0:
                why = f"exit status {status}"
            elif left:
                why = "it left running " + ", ".join(f"{command} (pid {pid})" for pid, command in left)
            elif written:
                why = "it wrote into its working folder: " + ", ".join(written)
            else:
                print(f"ok {page}: {block.splitlines()[0]}")
                continue
            failures += 1
            print(f"FAILED {page}: {why}\n{block}\n--- its output:\n{output[-3000:]}", file=sys.stderr)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    return failures


def makefile_block():
    """The Makefile of the flashing page, made with GNU make as its reader
    makes it: with nothing on the PATH but the line of the development page,
    and an emulator's link in place of the adapter it names."""
    path_line = next(line for language, lines in fenced_blocks(read(DEVELOPMENT)) if language == "sh"
                     for line in lines if line.startswith("export PATH="))
    makefile = next("\n".join(lines) for language, lines in fenced_blocks(read(FLASHING))
                    if language == "make")
    device = re.search(r"/dev/tty\w+", makefile).group(0)
    return (f"{FLASHING}: make flash", f"""{path_line}
dir=$(mktemp -d)
cp firmware/sample.hex "$dir/firmware.hex"
cat > "$dir/Makefile" <<'MAKEFILE'
{makefile.replace(device, "$(DEVICE)")}
MAKEFILE
exec 3< <(exec torvi-sim --link "$dir/ttyTORVI" --image "$dir/received.bin"); sim=$!
read -r served <&3
make -C "$dir" flash DEVICE="$dir/ttyTORVI" || {{ kill $sim; false; }}
wait $sim; exec 3<&-
srec_cat "$dir/firmware.hex" -intel -o "$dir/expected.bin" -binary
cmp -n "$(stat -c %s "$dir/expected.bin")" "$dir/expected.bin" "$dir/received.bin"
""")


def example_pages():
    """The pages that hold an example that --examples runs, in order."""
    found = [page for page, _ in command_blocks([])] + [FLASHING]
    return sorted(set(found))


def examples_of_build(build, page=None):
    """The examples as a user pastes them at the top of the tree: build/ is
    the build, firmware/ the tree's. The Makefile runs with the documented
    PATH line alone. With page, only that page's examples run; a page that
    has none fails, so that a list of pages that went stale is seen."""
    build = os.path.abspath(build)
    os.environ[MARKER] = build
    links = {"build": build, "firmware": os.path.join(TOP, "firmware")}
    if page is not None and page not in example_pages():
        print(f"check-docs: {page} has no example that is run", file=sys.stderr)
        return 1
    blocks = [b for b in command_blocks([]) if page in (None, b[0])]
    failures = run_examples(blocks, [os.path.join(build, "bin")], links=links)
    if page in (None, FLASHING):
        failures += run_examples([makefile_block()], [], links=links)
    return failures


def examples_of_packages(root):
    """The examples that the packages extracted into root ship, as a user of
    them pastes them: their programs on the PATH, /usr/share/doc/torviflash
    read from root."""
    root = os.path.abspath(root)
    os.environ[MARKER] = root
    shipped = "/usr/share/doc/torviflash/"
    return run_examples(command_blocks([], documents(root)), [os.path.join(root, "usr/bin")],
                        rewrite=(shipped, os.path.join(root, shipped.lstrip("/"))))


def main():
    if sys.argv[1:] == ["--reaper"]:
        return reaper()
    errors = []
    check_links(errors)
    blocks = command_blocks(errors)
    if sys.argv[1:] == ["--pictures-record"]:
        sys.stdout.write(pictures_record())
        return 0
    if sys.argv[1:2] == ["--list-texts"]:
        for text, where in sorted(failure_texts().items(), key=lambda item: item[1]):
            print(f"{where}\t{text!r}")
        return 0
    if sys.argv[1:] == ["--example-pages"]:
        print("\n".join(example_pages()))
        return 0
    if sys.argv[1:2] == ["--examples"] and len(sys.argv) in (3, 4):
        return 1 if examples_of_build(*sys.argv[2:]) else 0
    if sys.argv[1:2] == ["--installed-examples"] and len(sys.argv) == 3:
        return 1 if examples_of_packages(sys.argv[2]) else 0
    check_failure_texts(errors)
    check_line_lengths(errors)
    check_pictures(errors)
    for error in errors:
        print(error, file=sys.stderr)
    if errors:
        print(f"check-docs: {len(errors)} faults", file=sys.stderr)
        return 1
    print(f"check-docs: links, {len(blocks)} runnable blocks, the failure texts and the pictures "
          f"are in order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
