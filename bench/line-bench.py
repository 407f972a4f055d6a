#!/usr/bin/python3
"""torvi-line against a store of 100 000 records over 30 days: the time of
/api/summary for a day, of a serial number's records and of the day's CSV,
and the time until the page shows the day in headless Chromium. Prints
key=value lines for bench/run.sh.

usage: line-bench.py TORVI-LINE TORVI-STATION SCRATCH-FOLDER
"""

import json
import os
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

RECORDS = 100_000
DAYS = 30
STATIONS = ["line1-a", "line1-b", "line2-a", "line2-b"]
CODES = [("page-failed", "TORVI dead --> FLASH damaged !!"), ("no-connect", "Connect to TORVI --> ...Timeout !"),
         ("line-gone", "the line went away")]


def make_store(station, folder):
    """A store made by the station itself (a run on a missing device), then
    filled: the schema is the program's own."""
    store = os.path.join(folder, "line.db")
    hex_file = os.path.join(folder, "fw.hex")
    with open(hex_file, "w") as f:
        f.write(":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n")
    subprocess.run([station, "--store", store, hex_file, os.path.join(folder, "ttyNONE")],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    random.seed(42)
    now = time.time()
    rows = []
    for i in range(RECORDS):
        started = now - random.random() * DAYS * 86400
        stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(started)) + ".000Z"
        ended = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(started + 18)) + ".000Z"
        roll = random.random()
        outcome, code, reason = "flashed", "flashed", ""
        if roll < 0.05:
            code, reason = random.choice(CODES)
            outcome = "failed"
        elif roll < 0.06:
            outcome, code, reason = "cancelled", "cancelled", "Cancel !"
        rows.append((random.choice(STATIONS), f"/dev/ttyUSB{i % 16}", "line-1", 100000 + i,
                     "/srv/firmware.hex", "0" * 64, "a" * 64, outcome, code, reason, stamp, ended,
                     49, 49))
    db = sqlite3.connect(store)
    db.executemany("INSERT INTO torvi_runs (host, device, series, serial, hex_path, hex_sha256,"
                   " image_sha256, outcome, code, reason, started, ended, tries, pages)"
                   " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
    db.execute("INSERT INTO torvi_series (name, first_number, next_number) VALUES"
               " ('line-1', 100000, ?)", (100000 + RECORDS,))
    db.commit()
    db.close()
    return store


def timed(url, times):
    spent = []
    for _ in range(times):
        begun = time.perf_counter()
        with urllib.request.urlopen(url) as answer:
            answer.read()
        spent.append((time.perf_counter() - begun) * 1000)
    return statistics.median(spent), max(spent)


def page_shown_ms(url, times):
    """The page's own time from its navigation to the day drawn."""
    if not (os.access("/usr/bin/chromium", os.X_OK) and os.access("/usr/bin/chromedriver", os.X_OK)):
        return None
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.support.ui import WebDriverWait
    profile = tempfile.mkdtemp(prefix="torvi-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    shown = []
    try:
        for _ in range(times):
            driver.get(url)
            WebDriverWait(driver, 60).until(
                lambda d: d.execute_script("return document.body.dataset.firstShownMs"))
            shown.append(float(driver.execute_script("return document.body.dataset.firstShownMs")))
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    return statistics.median(shown), max(shown)


def main():
    line, station, folder = sys.argv[1:4]
    store = make_store(station, folder)
    view = subprocess.Popen([line, "--store", store, "--listen", "127.0.0.1:0"],
                            stdout=subprocess.PIPE, text=True)
    try:
        url = view.stdout.readline().strip()
        day = time.strftime("%Y-%m-%d")
        figures = {"records": RECORDS, "days": DAYS}
        figures["summary_ms"], figures["summary_max_ms"] = timed(f"{url}api/summary?day={day}", 30)
        figures["serial_ms"], figures["serial_max_ms"] = timed(f"{url}api/runs?serial=150000", 30)
        figures["csv_ms"], figures["csv_max_ms"] = timed(f"{url}runs.csv?day={day}", 10)
        shown = page_shown_ms(url, 5)
        if shown:
            figures["page_ms"], figures["page_max_ms"] = shown
    finally:
        view.terminate()
        view.wait()
    for key, value in figures.items():
        print(f"{key}={value:.1f}" if isinstance(value, float) else f"{key}={value}")


if __name__ == "__main__":
    main()
