#!/usr/bin/env python3
"""A 1 GiB model download through the page host's command path against
`curl -o` and `openssl dgst -sha256` of the same file from the same fake
model host, round after round in alternating order; prints the medians.

  page_host_vs_curl.py BUILD [--rounds N] [--size BYTES] [--work DIR] [--page-host PROGRAM]

BUILD holds bin/kvh_page_host and bin/fake_model_host (a Release build);
--page-host runs another page host (another build's) against that host.
The source is written and synced before the host starts, and each output
is removed and synced away before the next round, so both sides start
from clean pages. A third row, the disk's floor: `dd` of the source with
256 KiB blocks and a final fsync, what the page host's transfer waits for
at the least.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

MODEL = "sd15_starter"


def write_source(path, size):
    block = os.urandom(1 << 20)
    with open(path, "wb") as out:
        for i in range(size // len(block)):
            out.write(block[i % 251:] + block[: i % 251])
        out.write(block[: size % len(block)])
        out.flush()
        os.fsync(out.fileno())


def first_line(proc):
    line = proc.stdout.readline()
    if not line:
        sys.exit(f"{proc.args[0]} printed nothing")
    return json.loads(line)


def sync_away(path):
    if os.path.exists(path):
        os.remove(path)
    os.sync()


class PageHost:
    def __init__(self, program, work, library_file):
        appdata = os.path.join(work, "appdata")
        os.makedirs(os.path.join(appdata, "ComfyUI"), exist_ok=True)
        self.base = os.path.join(work, "base")
        with open(os.path.join(appdata, "ComfyUI", "config.json"), "w") as f:
            json.dump({"basePath": self.base}, f)
        env = dict(os.environ, APPDATA=appdata)
        self.proc = subprocess.Popen(
            [program, "--data-dir", os.path.join(work, "data"),
             "--dialogs", "accept", "--model-library", library_file],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
        hello = first_line(self.proc)
        self.url = hello["url"].rstrip("/") + "/__core/invoke"
        self.token = hello["token"]

    def invoke(self, cmd, args):
        body = json.dumps({"cmd": cmd, "args": args}).encode()
        req = urllib.request.Request(self.url, data=body, headers={
            "Authorization": f"Bearer {self.token}", "Content-Type": "application/json"})
        with urllib.request.urlopen(req) as answer:
            return json.load(answer)

    def download(self, filename):
        final = os.path.join(self.base, "models", "checkpoints", filename)
        sync_away(final)
        start = time.monotonic()
        run = self.invoke("start_comfyui_model_install", {"request": {"model_id": MODEL}})
        if "ok" not in run:
            sys.exit(f"start_comfyui_model_install: {run}")
        run = run["ok"]
        verifying = None
        while True:
            run = self.invoke("get_comfyui_model_download", {"runId": run["run_id"]})["ok"]
            now = time.monotonic()
            if run["status"] == "verifying" and verifying is None:
                verifying = now
            if run["status"] not in ("starting", "downloading", "verifying"):
                break
            time.sleep(0.005)
        if run["status"] != "completed":
            sys.exit(f"page host run ended {run['status']}: {run['summary']}")
        verifying = verifying or now
        sync_away(final)
        return verifying - start, now - verifying

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def curl_download(library, url, out, digest):
    host, port = library["origin"].split("//")[1].split(":")
    sync_away(out)
    start = time.monotonic()
    subprocess.run(["curl", "-sS", "--fail", "--noproxy", "*", "--cacert", library["ca_file"],
                    "--resolve", f"{host}:{port}:127.0.0.1", "-o", out, url], check=True)
    fetched = time.monotonic()
    seen = subprocess.run(["openssl", "dgst", "-sha256", "-r", out], check=True,
                          capture_output=True, text=True).stdout.split()[0]
    done = time.monotonic()
    if seen != digest:
        sys.exit("curl's copy has another digest")
    sync_away(out)
    return fetched - start, done - fetched


def disk_copy(source, out):
    sync_away(out)
    start = time.monotonic()
    subprocess.run(["dd", f"if={source}", f"of={out}", "bs=256k", "conv=fsync", "status=none"], check=True)
    done = time.monotonic()
    sync_away(out)
    return done - start, 0.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--size", type=int, default=1 << 30)
    parser.add_argument("--work")
    parser.add_argument("--page-host")
    opts = parser.parse_args()
    work = opts.work or tempfile.mkdtemp(prefix="kvh-download-bench-")
    os.makedirs(work, exist_ok=True)
    source = os.path.join(work, "source.bin")
    write_source(source, opts.size)
    host = subprocess.Popen([os.path.join(opts.build, "bin", "fake_model_host"), "--file", source],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    page = None
    try:
        library = first_line(host)
        entry = library["models"][MODEL]
        library_file = os.path.join(work, "model-library.json")
        with open(library_file, "w") as f:
            json.dump(library, f)
        page = PageHost(opts.page_host or os.path.join(opts.build, "bin", "kvh_page_host"), work, library_file)
        filename = entry["path"].rsplit("/", 1)[1]
        url = library["origin"] + entry["path"]
        curl_out = os.path.join(work, "curl.bin")
        rows = {"curl": [], "page host": [], "dd+fsync": []}
        for i in range(opts.rounds):
            order = ["curl", "page host"] if i % 2 == 0 else ["page host", "curl"]
            for side in order:
                if side == "curl":
                    rows[side].append(curl_download(library, url, curl_out, entry["sha256"]))
                else:
                    rows[side].append(page.download(filename))
            rows["dd+fsync"].append(disk_copy(source, curl_out))
        mib = opts.size / (1 << 20)
        medians = {}
        for side, times in rows.items():
            transfer = statistics.median(t for t, _ in times)
            verify = statistics.median(v for _, v in times)
            total = statistics.median(t + v for t, v in times)
            medians[side] = (transfer, total)
            print(f"{side:9s} transfer {transfer:.2f} s ({mib / transfer:.0f} MiB/s), verification {verify:.2f} s, "
                  f"total {total:.2f} s  [totals: {', '.join(f'{t + v:.2f}' for t, v in times)}]")
        c, p = medians["curl"], medians["page host"]
        print(f"page host / curl: transfer {c[0] / p[0]:.2f}x, transfer + verification {c[1] / p[1]:.2f}x "
              f"(median of {opts.rounds} rounds)")
    finally:
        if page:
            page.stop()
        host.stdin.close()
        host.wait()
        if not opts.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
