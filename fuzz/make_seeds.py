#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/.

The project-pass target takes its parameters from the end of its input, the way
FuzzedDataProvider hands them out; the seeds append them to a project file's
text so that the fuzzer starts from clocks that meet the records' ON and OFF
moments. Run it again after changing the input layout of a target.
"""
import os
from datetime import datetime

HERE = os.path.dirname(os.path.abspath(__file__))
EPOCH = datetime(1899, 12, 30)
MS_PER_DAY = 86_400_000
FIRST_CLOCK_MS = -693_593 * MS_PER_DAY
LAST_CLOCK_MS = 2_958_466 * MS_PER_DAY - 1
MAX_STEP_MS = 7 * MS_PER_DAY


def ms_of(moment):
    delta = moment - EPOCH
    return (delta.days * 86_400 + delta.seconds) * 1000 + delta.microseconds // 1000


def days_text(moment, separator="."):
    return ("%.15g" % (ms_of(moment) / MS_PER_DAY)).replace(".", separator)


def consumed(value, lo, hi):
    """The bytes ConsumeIntegralInRange(lo, hi) reads, in the order it reads them."""
    span = hi - lo
    count = 0
    while count < 8 and (span >> (8 * count)) > 0:
        count += 1
    v = value - lo
    return [(v >> (8 * (count - 1 - i))) & 0xFF for i in range(count)]


def tail(separator, port_out, passes, readings_ms):
    seq = [1 if separator == "," else 0, port_out, passes - 1, len(readings_ms) - 1]
    seq += consumed(readings_ms[0], FIRST_CLOCK_MS, LAST_CLOCK_MS)
    for before, after in zip(readings_ms, readings_ms[1:]):
        seq += consumed(after - before, -MAX_STEP_MS, MAX_STEP_MS)
    return bytes(reversed(seq))


def record(relay, on, off, tog_on="0", tog_off="0", days="0000000", separator="."):
    return [str(relay), days_text(on, separator), days_text(off, separator), tog_on, tog_off,
            days, "0", "0", tog_on]


def project(lines, ending="\r\n"):
    return "".join(line + ending for line in lines).encode("latin-1")


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def ticks(start, count, step_ms=100):
    return [ms_of(start) + i * step_ms for i in range(count)]


def main():
    on = datetime(2003, 12, 24, 18, 0, 0)
    off = datetime(2003, 12, 26, 8, 30, 0)
    dated = record(3, on, off)
    weekday = record(1, datetime(2002, 1, 1, 8), datetime(2002, 1, 1, 17, 30), days="0111110")
    toggling = record(8, on, off, "1.5", "0.5")
    # Around ON, then across OFF.
    around_on = ticks(datetime(2003, 12, 24, 17, 59, 59, 900000), 24)
    across_off = ticks(datetime(2003, 12, 26, 8, 29, 59, 900000), 8)
    monday = ticks(datetime(2003, 12, 22, 7, 59, 59, 900000), 8) + \
        ticks(datetime(2003, 12, 22, 17, 29, 59, 900000), 8)

    write("project_pass", "dated", project(dated) + tail(".", 0, 32, around_on + across_off))
    write("project_pass", "weekday", project(weekday) + tail(".", 0, 16, monday))
    write("project_pass", "toggling", project(toggling) + tail(".", 0, 64, around_on))
    write("project_pass", "mixed_lf", project(dated + weekday + toggling, "\n") +
          tail(".", 0x55, 48, around_on + across_off))
    write("project_pass", "comma", project(record(5, on, off, "2", "1", separator=","), "\r") +
          tail(",", 0, 32, around_on))
    write("project_pass", "bad_relay", project(dated + ["9"] + dated[1:] + ["1", "x"]) +
          tail(".", 0xFF, 4, around_on[:4]))

    write("settings", "full", b"2\r\nC:\\Projects\\tank.kmf\r\n1\r\nT\r\n")
    write("settings", "defaults", b"1\r\n*\r\n3\r\nF\r\n")
    write("settings", "odd", b" +2\n\n7 \nt")
    write("settings", "five_lines", b"1\r\n*\r\n3\r\nF\r\n\r\n")

    def shown_at(separator, offset):
        return bytes(reversed([1 if separator == "," else 0] + consumed(offset, 0, 0xFFFF)))

    showable = project(dated + weekday + toggling)
    write("record_entry", "dated", showable + shown_at(".", 0))
    write("record_entry", "weekday", showable + shown_at(".", 9))
    write("record_entry", "toggling", showable + shown_at(".", 18))
    write("record_entry", "comma",
          project(record(2, on, off, "0.5", "3", "1000001", ",")) + shown_at(",", 0))
    write("record_entry", "short", project(dated[:5]) + shown_at(".", 0))
    write("record_entry", "bad",
          b"0\r\nabc\r\n1E400\r\n0\r\n0\r\n11\r\n" + shown_at(".", 0))


if __name__ == "__main__":
    main()
