#!/usr/bin/python3
"""The service's memory with its page open in a browser: tablo serve with a
simulated board, its API on a loopback port, the page open in chromium
(headless, by selenium) for 30 s, showing the board's picture and asking its
state every 5 s. Prints the service's peak memory (VmHWM) and its CPU ticks
over those 30 s. A measurement, never a test.

  /usr/bin/python3 bench/page_memory.py --tablo build/tablo --boardsim build/tablo-boardsim
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import page_browser as pb  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402


def ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tablo", required=True)
    ap.add_argument("--boardsim", required=True)
    ap.add_argument("--seconds", type=int, default=30)
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="tablo-page-memory-")
    svc = driver = None
    try:
        svc = pb.TabloServe(os.path.abspath(args.tablo), os.path.abspath(args.boardsim), tmp)
        driver = pb.browser(tmp)
        driver.set_script_timeout(pb.DEADLINE)
        driver.get(svc.url + "/")
        driver.find_element(By.ID, "token").send_keys(pb.TOKEN)
        driver.find_element(By.ID, "login").find_element(By.CSS_SELECTOR, "button").click()
        pb.wait(driver, lambda: not driver.find_element(By.ID, "login").is_displayed(),
                "the token was not taken")
        pid = svc.proc.pid
        before = ticks(pid)
        time.sleep(args.seconds)
        print(f"page open {args.seconds} s: VmHWM_MiB={peak_kib(pid) / 1024:.1f} "
              f"ticks={ticks(pid) - before}")
        return 0
    finally:
        try:
            if driver:
                driver.quit()
        finally:
            if svc:
                svc.stop()
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
