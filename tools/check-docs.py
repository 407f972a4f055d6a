#!/usr/bin/env python3
"""Keeps the documentation true to the tree.

    python3 tools/check-docs.py                 the static checks
    python3 tools/check-docs.py --list-texts    the failure texts found
    python3 tools/check-docs.py --examples BUILD
                                                runs the pages' examples

The static checks:

1. Links. Every relative link and image of README.md and docs/*.md names a
   file of the tree, and its #anchor, when it has one into a Markdown file, a
   heading of that file (GitHub's anchors).

2. Commands. Every fenced block of those pages carries a language: `sh` for
   commands to paste, anything else (`text`, `yaml`) for output, synopses and
   files. A line of an `sh` block is ours when one of its commands is one of
   our programs (torviflash, torvi-sim, torvi-station, torviflash-gui,
   torvi-chip, by any path) or a script under tools/ or bench/. A block
   whose lines of ours are all runnable here is run whole by --examples (the
   CTest test docs_examples); a line of ours that is not runnable here is in
   NOT_RUNNABLE below, with the reason, and a block holding one is not run.
   An entry of NOT_RUNNABLE that no page holds any more fails too.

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
"""

import os
import re
import signal
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TROUBLESHOOTING = os.path.join("docs", "troubleshooting.md")

OUR_PROGRAMS = {"torviflash", "torvi-sim", "torvi-station", "torviflash-gui", "torvi-chip"}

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
    "docs/production-line.md: torvi-station --store /srv/line1.db --serial-at 0x1F00 --serial-series line-1 --serial-first 100000 firmware.hex /dev/ttyUSB0 /dev/ttyUSB1":
        "needs two adapters, a writable /srv and firmware with a placeholder at 0x1F00",
    "docs/production-line.md: torvi-station --store postgresql://line@db.example/production --serial-at 0x1F00 --serial-format ascii:8 --serial-series line-1 firmware.hex /dev/ttyUSB0":
        "needs a PostgreSQL server and an adapter",
    "docs/development.md: bash bench/run.sh [BUILD-DIR]":
        "a Release build of its own and five minutes of runs",
    "docs/development.md: python3 tools/check-docs.py":
        "this check: the test command and CTest run it",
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


def read(path):
    with open(os.path.join(TOP, path), encoding="utf-8") as f:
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


def fenced_blocks(path):
    """(language, [lines]) of each fenced block of a page."""
    blocks, current, language = [], None, None
    for line in read(path).split("\n"):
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


def command_blocks(errors):
    """The `sh` blocks that the examples test runs, as (page, text)."""
    runnable, listed_seen = [], set()
    for page in pages():
        for language, lines in fenced_blocks(page):
            if not language:
                errors.append(f"{page}: a fenced block without a language "
                              f"(sh for commands, text for output): {lines[:1]}")
                continue
            if language != "sh":
                continue
            commands = [re.sub(r"\s+# .*$", "", l).strip() for l in lines]
            ours = [l for l in commands
                    if not l.startswith("#") and any(is_ours(p) for p in programs_of(l))]
            listed = [l for l in ours if f"{page}: {l}" in NOT_RUNNABLE]
            listed_seen.update(f"{page}: {l}" for l in listed)
            if ours and not listed:
                runnable.append((page, "\n".join(lines)))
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
# Running the examples


def run_examples(build, blocks):
    """Runs each block in a scratch folder that looks like the tree's top:
    build/ (the build), firmware/ (the tree's), firmware.hex (the sample),
    with the build's programs on the path."""
    build = os.path.abspath(build)
    path = os.pathsep.join(os.path.join(build, d) for d in ("src", "src/sim", "src/torvi-station", "src/gui"))
    failures = 0
    for page, block in blocks:
        unbuilt = [p for p in re.findall(r"\bbuild/[\w/.-]+", block)
                   if not os.path.exists(os.path.join(build, p[len("build/"):]))]
        if unbuilt:  # the firmware and the chip model need avr-gcc and simavr
            print(f"skipped {page}: {unbuilt[0]} was not built")
            continue
        scratch = tempfile.mkdtemp(prefix="torvi-docs-")
        try:
            os.symlink(build, os.path.join(scratch, "build"))
            os.symlink(os.path.join(TOP, "firmware"), os.path.join(scratch, "firmware"))
            shutil.copy(os.path.join(TOP, "firmware", "sample.hex"), os.path.join(scratch, "firmware.hex"))
            env = dict(os.environ, PATH=path + os.pathsep + os.environ.get("PATH", ""))
            child = subprocess.Popen(["bash", "-e", "-o", "pipefail", "-c", block], cwd=scratch, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
            try:
                output, _ = child.communicate(timeout=300)
                status = child.returncode
            except subprocess.TimeoutExpired:
                output, status = b"(no end within 300 s)", -1
            finally:
                try:
                    os.killpg(child.pid, signal.SIGKILL)  # what the block left in the background
                except ProcessLookupError:
                    pass
                child.wait()
            if status != 0:
                failures += 1
                print(f"FAILED {page}: exit status {status}\n{block}\n--- its output:\n"
                      f"{output.decode(errors='replace')[-3000:]}", file=sys.stderr)
            else:
                print(f"ok {page}: {block.splitlines()[0]}")
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    return failures


def main():
    errors = []
    check_links(errors)
    blocks = command_blocks(errors)
    if sys.argv[1:2] == ["--list-texts"]:
        for text, where in sorted(failure_texts().items(), key=lambda item: item[1]):
            print(f"{where}\t{text!r}")
        return 0
    if sys.argv[1:2] == ["--examples"] and len(sys.argv) == 3:
        return 1 if run_examples(sys.argv[2], blocks) else 0
    check_failure_texts(errors)
    for error in errors:
        print(error, file=sys.stderr)
    if errors:
        print(f"check-docs: {len(errors)} faults", file=sys.stderr)
        return 1
    print(f"check-docs: links, {len(blocks)} runnable blocks and the failure texts are in order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
