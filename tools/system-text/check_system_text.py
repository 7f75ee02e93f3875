#!/usr/bin/env python3
"""No English text of the system reaches an answer: the C++ sources of src/
never call strerror (or any *strerror* function: strerror_r, gai_strerror,
curl_easy_strerror...), never hand libcurl an error buffer
(CURLOPT_ERRORBUFFER), never ask a std::error_code, std::error_condition,
std::system_error or filesystem_error for its message() (nor a category for
one, nor a system_error for its what()). The French reasons are said once,
in src/core/fault_text.cpp. Comments and string literals are not read.
The page's modules (ui/app) never read a caught error's message themselves
(error.message, e?.message, catch ({ message }), const { message } = error,
({ message: text } = err)…): they show it through rejectionText of
ui/app/lib/values.js, which says the engine's own errors (a JSON.parse of a
cut file, a TypeError) in French.
Prints each use and exits 1 when there is one.
    check_system_text.py [ROOT]   (ROOT: the checkout, by default this one)"""
import fnmatch
import pathlib
import re
import sys

# The one file where system errors become French sentences.
REASONS = "src/core/fault_text.cpp"

# Files whose uses are being replaced by other work, or whose text never
# reaches a person; one line each saying why.
ALLOWED = {
    "src/platform/wsl_standin/main.cpp": "the WSL stand-in, a test tool: its stderr goes to the test",
    "src/shell/gtk/gtk_host.cpp": "a start-up failure's line on stderr: the process ends before any page",
}

SUFFIXES = (".cpp", ".hpp", ".h", ".cc")

# The page's one reader of a caught error's message.
PAGE_REASONS = "ui/app/lib/values.js"
# Page modules whose reads are known and why they stay; one line each.
PAGE_ALLOWED: dict[str, str] = {}
# The names a caught error goes by in the page, with each file's catch
# parameters (catch (x), .catch((x) => …)).
ERROR_NAMES = {"error", "err", "failure", "exception"}
CATCH_NAMES = re.compile(r"\bcatch\s*\(\s*\(?\s*([A-Za-z_$][\w$]*)\s*\)?\s*(?:=>|\)|\{)")
# A catch parameter that takes the message out itself (catch ({ message }),
# .catch(({ message: text }) => …)), at any depth of the pattern.
CATCH_PATTERN = re.compile(r"\bcatch\s*\(\s*\(?\s*\{")
PATTERN_MESSAGE = re.compile(r"(?<![\w$.])(?<!:)(?<!:\s)message\s*(?=[:,=}])")
# The end of an object pattern that takes its keys out of a value
# (const { … } = error, ({ … } = err)), with the value's first name.
PATTERN_END = re.compile(r"\}\s*=(?![=>])\s*\(*\s*(?:await\s+)?([A-Za-z_$][\w$]*)\b(?!\s*\()")

CALLS = [
    (re.compile(r"\b\w*strerror\w*\s*\("), "a strerror call"),
    (re.compile(r"\bCURLOPT_ERRORBUFFER\b"), "libcurl's error buffer"),
    (re.compile(r"\b(?:\w+_)?category\s*\(\s*\)\s*\.\s*message\s*\("), "an error category's message()"),
    (re.compile(r"\bcode\s*\(\s*\)\s*\.\s*message\s*\("), "an error code's message()"),
    (re.compile(r"\bmake_error_(?:code|condition)\s*\([^;]*?\)\s*\.\s*message\s*\("), "an error code's message()"),
]
# Declarations of the standard error types: their variables' names.
CODE_TYPES = re.compile(r"::\s*(error_code|error_condition|system_error|filesystem_error)\b"
                        r"\s*(?:const\b\s*)?(?:&&|&|\*)?\s*(?:const\b\s*)?([A-Za-z_]\w*)\b(?!\s*\()")


RAW_PREFIX = re.compile(r"(?:u8|u|U|L)?")
CHAR_PREFIX = re.compile(r"u8|u|U|L")


def identifier_before(text: str, at: int) -> str:
    start = at
    while start > 0 and (text[start - 1].isalnum() or text[start - 1] == "_"):
        start -= 1
    return text[start:at]


def comment_end(text: str, i: int) -> int:
    """Where the comment that opens at I ends, -1 when none opens there."""
    if text.startswith("//", i):
        end = text.find("\n", i)
        return len(text) if end < 0 else end
    if text.startswith("/*", i):
        end = text.find("*/", i + 2)
        return len(text) if end < 0 else end + 2
    return -1


def quoted_end(text: str, i: int) -> int:
    """Where the quoted literal that opens at I ends (its line's end at most)."""
    j, n = i + 1, len(text)
    while j < n and text[j] != text[i] and text[j] != "\n":
        j += 2 if text[j] == "\\" else 1
    return min(j + 1, n)


def spaces(text: str) -> str:
    return re.sub(r"[^\n]", " ", text)


def blanked(text: str) -> str:
    """The text with comments and the insides of string and character
    literals turned into spaces, line ends kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if (end := comment_end(text, i)) >= 0:
            out.append(spaces(text[i:end]))
            i = end
        elif text.startswith('R"', i) and RAW_PREFIX.fullmatch(identifier_before(text, i)):
            open_end = text.find("(", i + 2)
            delimiter = text[i + 2:open_end]
            close = text.find(")" + delimiter + '"', open_end)
            end = n if open_end < 0 or close < 0 else close + len(delimiter) + 2
            out.append('R"' + re.sub(r"[^\n]", " ", text[i + 2:end - 1]) + '"')
            i = end
        elif c in "\"'":
            end = quoted_end(text, i)
            # A digit separator (1'000, 0xFF'FF) opens no literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and not CHAR_PREFIX.fullmatch(identifier_before(text, i)):
                out.append(c)
                i += 1
                continue
            out.append(c + " " * (end - i - 2) + c if end - i >= 2 else text[i:end])
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def faults_in(path: pathlib.Path, name: str) -> list[str]:
    code = blanked(path.read_text(errors="replace"))
    found = []

    def line_of(at: int) -> int:
        return code.count("\n", 0, at) + 1

    for pattern, what in CALLS:
        for match in pattern.finditer(code):
            found.append((line_of(match.start()), what))
    codes, exceptions = set(), set()
    for kind, variable in CODE_TYPES.findall(code):
        (exceptions if kind in ("system_error", "filesystem_error") else codes).add(variable)
    for variable in sorted(codes | exceptions):
        for match in re.finditer(rf"\b{variable}\s*(?:\.|->)\s*message\s*\(\s*\)", code):
            found.append((line_of(match.start()), f"{variable}.message() of a standard error"))
    for variable in sorted(exceptions):
        for match in re.finditer(rf"\b{variable}\s*(?:\.|->)\s*what\s*\(\s*\)", code):
            found.append((line_of(match.start()), f"{variable}.what() of a system error"))
    return [f"{name}:{line}: {what}" for line, what in sorted(set(found))]


def blanked_js(text: str) -> str:
    """A page module with its comments and the text of its string and
    template literals turned into spaces (a template's ${…} kept), line ends
    kept. A regular expression literal is read as code."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if (end := comment_end(text, i)) >= 0:
            out.append(spaces(text[i:end]))
            i = end
        elif c in "\"'":
            end = quoted_end(text, i)
            out.append(c + " " * (end - i - 2) + c if end - i >= 2 else text[i:end])
            i = end
        elif c == "`":
            out.append(c)
            i += 1
            while i < n and text[i] != "`":
                if text[i] == "\\":
                    out.append("  ")
                    i += 2
                elif text.startswith("${", i):
                    depth, j = 1, i + 2
                    while j < n and depth:
                        depth += {"{": 1, "}": -1}.get(text[j], 0)
                        j += 1
                    out.append(text[i:j])
                    i = j
                else:
                    out.append("\n" if text[i] == "\n" else " ")
                    i += 1
            if i < n:
                out.append("`")
                i += 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def takes_message(code: str, brace: int) -> bool:
    """Whether the object pattern that opens at BRACE names a message key."""
    depth, end = 0, brace
    while end < len(code):
        depth += {"{": 1, "}": -1}.get(code[end], 0)
        end += 1
        if depth == 0:
            break
    return PATTERN_MESSAGE.search(code, brace, end) is not None


def pattern_start(code: str, end: int) -> int:
    """Where the object pattern whose closing brace is at END opens."""
    depth, start = 0, end
    while start >= 0:
        depth += {"}": 1, "{": -1}.get(code[start], 0)
        if depth == 0:
            return start
        start -= 1
    return -1


def page_faults_in(path: pathlib.Path, name: str) -> list[str]:
    code = blanked_js(path.read_text(errors="replace"))
    names = ERROR_NAMES | set(CATCH_NAMES.findall(code))
    pattern = re.compile(r"(?<![\w$.])(" + "|".join(sorted(map(re.escape, names))) + r")\s*(?:\?\.|\.)\s*message\b")
    starts = [match.start() for match in pattern.finditer(code)]
    starts += [match.start() for match in CATCH_PATTERN.finditer(code) if takes_message(code, match.end() - 1)]
    for match in PATTERN_END.finditer(code):
        if match.group(1) in names and (brace := pattern_start(code, match.start())) >= 0 \
                and takes_message(code, brace):
            starts.append(brace)
    found = sorted({code.count("\n", 0, at) + 1 for at in starts})
    return [f"{name}:{line}: a caught error's message read outside rejectionText" for line in found]


def main() -> int:
    root = pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2]
    faults = []
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        name = path.relative_to(root).as_posix()
        if name == REASONS or any(fnmatch.fnmatchcase(name, pattern) for pattern in ALLOWED):
            continue
        faults.extend(faults_in(path, name))
    for fault in faults:
        print(f"check_system_text: {fault} (core's French reasons instead: core/fault_text.hpp)", file=sys.stderr)
    page_faults = []
    for path in sorted((root / "ui" / "app").rglob("*.js")):
        name = path.relative_to(root).as_posix()
        if name == PAGE_REASONS or name in PAGE_ALLOWED:
            continue
        page_faults.extend(page_faults_in(path, name))
    for fault in page_faults:
        print(f"check_system_text: {fault} (the page's French texts instead: rejectionText of {PAGE_REASONS})", file=sys.stderr)
    return 1 if faults or page_faults else 0


if __name__ == "__main__":
    sys.exit(main())
