#!/usr/bin/env python3
"""How long an MQTT command takes to reach the board: the time from a command
published on a real mosquitto (on a free loopback port) to the byte the
running instance publishes once it has written it to the simulated board.
The runner is given as a command line, so the same bench measures the Linux
runner and tav4100-run.exe under Wine. Not a test: figures.

Usage: command-to-byte.py COMMANDS RUNNER [ARG...]
  COMMANDS  how many commands, one every 50 ms (ON and OFF of relay 3 in turn)
  RUNNER    the runner's command line up to the project, such as
            build/run/tav4100-run, or /usr/lib/wine/wine64 tav4100-run.exe;
            the bench adds the project, --simulated --mode both --mqtt URL
Environment: TAV_BENCH_PROJECT, the project's name as RUNNER reads it (a
Windows name under Wine); by default a project of the bench's own.
"""

import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    count = int(argv[1])
    runner = argv[2:]
    work = tempfile.mkdtemp()
    port = free_port()
    conf = os.path.join(work, "broker.conf")
    with open(conf, "w") as f:
        f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
    broker = subprocess.Popen(["mosquitto", "-c", conf], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    project = os.environ.get("TAV_BENCH_PROJECT")
    if not project:
        project = os.path.join(work, "bench.kmf")
        with open(project, "w", newline="") as f:
            f.write("1\r\n36526\r\n69000\r\n0\r\n0\r\n0000000\r\n0\r\n0\r\n0\r\n")
    name = os.path.splitext(os.path.basename(project.replace("\\", "/")))[0]
    base = f"tav4100/{name}"
    time.sleep(0.5)
    run = subprocess.Popen(runner + [project, "--simulated", "--mode", "both", "--mqtt",
                                     f"mqtt://127.0.0.1:{port}"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    got = []  # (arrival, payload) of every byte published
    lock = threading.Lock()
    sub = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t",
                            f"{base}/byte"], stdout=subprocess.PIPE, text=True)

    def read():
        for line in sub.stdout:
            with lock:
                got.append((time.monotonic(), line.strip()))

    threading.Thread(target=read, daemon=True).start()
    try:
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            with lock:
                if got and got[-1][1] == "0x01":
                    break
            time.sleep(0.1)
        else:
            print("the runner did not publish its byte 0x01 within 120 s", file=sys.stderr)
            return 1
        pub = subprocess.Popen(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-q", "1",
                                "-t", f"{base}/relay/3/set", "-l"], stdin=subprocess.PIPE,
                               text=True)
        time.sleep(0.5)
        latencies = []
        for k in range(count):
            wanted = "0x05" if k % 2 == 0 else "0x01"
            with lock:
                seen = len(got)
            sent = time.monotonic()
            pub.stdin.write("ON\n" if k % 2 == 0 else "OFF\n")
            pub.stdin.flush()
            arrival = None
            while time.monotonic() < sent + 5:
                with lock:
                    for at, payload in got[seen:]:
                        if payload == wanted:
                            arrival = at
                            break
                if arrival is not None:
                    break
                time.sleep(0.0005)
            if arrival is None:
                print(f"command {k} ({wanted}) got no byte within 5 s", file=sys.stderr)
                return 1
            latencies.append((arrival - sent) * 1000)
            time.sleep(max(0.0, sent + 0.05 - time.monotonic()))
        pub.stdin.close()
        pub.wait()
        latencies.sort()
        p99 = latencies[min(len(latencies) - 1, int(round(0.99 * (len(latencies) - 1))))]
        print(f"commands {count}: command to byte ms p50 {statistics.median(latencies):.2f}"
              f"  p99 {p99:.2f}  max {latencies[-1]:.2f}")
        return 0
    finally:
        for process in (sub, run, broker):
            process.terminate()
        for process in (sub, run, broker):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
