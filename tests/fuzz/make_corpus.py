#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/<target>/)
from the test fixtures and the JSON texts written in the C++ tests."""
import hashlib
import json
import pathlib
import re

root = pathlib.Path(__file__).resolve().parents[2]
fixtures = root / "tests" / "fixtures"
out_root = root / "tests" / "fuzz" / "corpus"
MAX_SEED = 8192


def put(target, data):
    if isinstance(data, str):
        data = data.encode()
    if not data or len(data) > MAX_SEED:
        return
    folder = out_root / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)


def test_json_texts(folders):
    for folder in folders:
        for source in sorted((root / "tests" / folder).glob("*_test.cpp")):
            for text in re.findall(r'R"\((.*?)\)"', source.read_text(), re.S):
                try:
                    json.loads(text)
                except ValueError:
                    continue
                yield text


vectors = json.loads((fixtures / "canonical-json-vectors.json").read_text())
json_files = [p for p in fixtures.rglob("*.json") if p.stat().st_size <= MAX_SEED]
texts = [p for p in fixtures.rglob("*") if p.suffix in (".txt", ".csv")]

for vector in vectors:
    for target in ("json_strict_fuzz", "canonical_json_fuzz"):
        put(target, vector["input"])
        put(target, vector["canonical"])
for path in json_files:
    put("json_strict_fuzz", path.read_bytes())
    put("canonical_json_fuzz", path.read_bytes())

for text in test_json_texts(["inspection", "model_runtime"]):
    put("records_fuzz", text)
    put("json_strict_fuzz", text)
for text in test_json_texts(["model_runtime"]):
    put("ollama_answers_fuzz", text)
put("ollama_answers_fuzz", (fixtures / "model_runtime" / "tags.json").read_bytes())

for path in texts:
    put("cli_text_fuzz", path.read_bytes())
    put("probe_output_fuzz", path.read_bytes())
for text in test_json_texts(["inspection"]):
    put("probe_output_fuzz", text)
put("cli_text_fuzz", "pulling 8eeb52dfb3bb: 45% \u2595\u2588\u2588  \u258f 2.1 GB/4.7 GB 12 MB/s 3m\x1b[K\r")
put("cli_text_fuzz", "<think>pense</think>R\u00e9ponse")
put("cli_text_fuzz", "\x1b[?25l\x1b[2Kpulling manifest\n")
put("cli_text_fuzz", "o\x00k\x00\n\x00")

for path in ("ollama_version.txt", "llama_cli_version_stderr.txt", "docker_version.txt"):
    put("runtime_versions_fuzz", (fixtures / "model_runtime" / path).read_bytes())
for tag in ("0.5.7", "v0.6.0-rc1", "1.2.3-alpha.1.beta", "b4500", "version\nollama version is 0.5.7"):
    put("runtime_versions_fuzz", tag)

catalogue = json.loads((fixtures / "command-catalogue.json").read_text())
samples = {"text": "x", "optional text": None, "optional count": 3, "machine number": 7, "optional JSON": {},
           "record": {}, "optional record": None, "list of records": []}
for index, command in enumerate(catalogue):
    args = {arg["key"]: samples.get(arg["kind"]) for arg in command["args"]}
    put("command_args_fuzz", bytes([index % 256]) + json.dumps(args).encode())

# Requests to the loopback server target, which listens on port 47431.
host = "Host: 127.0.0.1:47431\r\n"
body = '{"command":"get_app_build_info","args":{}}'
for request in (
    "GET / HTTP/1.1\r\n" + host + "\r\n",
    "GET /?a=1&b=%20 HTTP/1.1\r\nHost: localhost:47431\r\nCookie: kvh_session=fuzz-token\r\n\r\n",
    "GET /data HTTP/1.1\r\n" + host + "Authorization: Bearer fuzz-token\r\n\r\n",
    "GET /__core/session?token=fuzz-token HTTP/1.1\r\n" + host + "\r\n",
    "GET /nowhere HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n\r\n",
    "POST /__core/command HTTP/1.1\r\n" + host + "Authorization: Bearer fuzz-token\r\nContent-Length: "
    + str(len(body)) + "\r\n\r\n" + body,
    "POST /__core/command HTTP/1.1\r\n" + host + "Authorization: Bearer fuzz-token\r\n"
    "Transfer-Encoding: chunked\r\n\r\n5\r\n[1,2]\r\n0\r\n\r\n",
    "POST /__core/command HTTP/1.1\r\n" + host + "Authorization: Bearer fuzz-token\r\nExpect: 100-continue\r\n"
    "Content-Length: 2\r\n\r\n{}",
    "GET / HTTP/1.1\r\n" + host + "\r\nGET /data HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
    "DELETE / HTTP/1.1\r\n" + host + "\r\n",
):
    put("loopback_server_fuzz", request)

# Command lines of the WSL stand-in, arguments separated by NUL.
for args in (["--version"], ["-l", "-v"], ["-l", "-q"], ["--status"], ["--install"], ["--shutdown"],
             ["--cd", "/", "--exec", "curl", "-fsS", "http://127.0.0.1:11434/api/tags"],
             ["-d", "debian", "-u", "1000", "--", "sh", "-lc", "echo 'a b' \\$HOME"],
             ["--cd", "C:\\Users\\x", "ollama", "list"], ["-e"], ["-t", "Debian"], ["--bogus"],
             ["--cd", "~", "--", "printf", "%s\n", "caf\u00e9 \U0001f600"]):
    put("wsl_standin_fuzz", "\0".join(args))

# The measurements area: its session fixtures and its tests' JSON texts.
for path in sorted((fixtures / "measurements").rglob("*.json")):
    put("measurements_fuzz", path.read_bytes())
for text in test_json_texts(["measurements"]):
    put("measurements_fuzz", text)
