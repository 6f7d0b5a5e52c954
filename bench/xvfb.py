"""A private Xvfb server started with -displayfd, for the benchmarks that run real windows."""

import os
import subprocess


def start(screen):
    """Starts Xvfb on a free display of the given (width, height); gives the process and ":N"."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{screen[0]}x{screen[1]}x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as reader:
        while not number.endswith(b"\n"):
            got = reader.read(1)
            if not got:
                xvfb.kill()
                raise RuntimeError("Xvfb did not start")
            number += got
    return xvfb, ":" + number.decode().strip()
