#!/usr/bin/python3
"""torvi-line's page in headless Chromium, driven by Selenium.

Usage: LinePage.py URL EXPECTED.json [PICTURE.png]

EXPECTED holds what the page must show: "stations" (per station its
flashed, failed, cancelled and unfinished), "hours" (the boards per local
hour), "device" (the full name of the hostile device) and "search" (the text
to search for). The script checks the tables and the plot, searches for the
device, then prints "ready" and waits for a line on standard input, after
which a station adds one flashed board to "grows" (a station's name): the
page must show it without a reload. At the end, every request the browser
made must have gone to URL. Exit status 0 when all holds, 1 with the reasons
on standard output.
"""

import json
import os
import shutil
import sys
import tempfile

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException, TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

# How long the page may take for what it must show: generous, since only a
# page that never shows it fails.
PATIENCE_SECONDS = 60

OUTCOMES = ["flashed", "failed", "cancelled", "unfinished"]
NETWORK_SCHEMES = ("http:", "https:", "ws:", "wss:", "ftp:")


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-default-apps", "--disable-extensions",
                 "--window-size=1280,1500", "--user-data-dir=" + profile,
                 # Any name but loopback's resolves to nothing.
                 "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def table_rows(driver, table):
    return driver.execute_script(
        "return Array.from(document.querySelectorAll(arguments[0] + ' tbody tr'))"
        ".map(tr => Array.from(tr.cells).map(td => td.textContent));", table)


def stations_shown(driver):
    return {row[0]: dict(zip(OUTCOMES, (int(cell) for cell in row[1:5])))
            for row in table_rows(driver, "#stations")}


def bars(driver):
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('#plot svg rect[data-outcome]'))"
        ".map(r => [Number(r.dataset.hour), r.dataset.outcome, Number(r.dataset.count),"
        " Number(r.getAttribute('height'))]);")


def requests_made(driver):
    urls = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message.get("method") == "Network.requestWillBeSent":
            urls.append(message["params"]["request"]["url"])
    return urls


def check(driver, url, expected, picture, failures):
    wait = WebDriverWait(driver, PATIENCE_SECONDS)
    driver.get(url)
    wait.until(lambda d: d.execute_script("return Number(document.body.dataset.updates || 0)") >= 1)
    driver.execute_script("window.torviMark = 'not reloaded';")

    shown = stations_shown(driver)
    if shown != expected["stations"]:
        failures.append(f"the stations show {shown}, not {expected['stations']}")
    zone = driver.find_element(By.ID, "zone").text
    if "local time" not in zone:
        failures.append(f"the page does not say its times are local: {zone!r}")

    # The plot: a bar per hour and outcome, its height in proportion.
    per_hour = {}
    per_outcome = {outcome: 0 for outcome in OUTCOMES}
    ratios = set()
    for hour, outcome, count, height in bars(driver):
        per_hour[hour] = per_hour.get(hour, 0) + count
        per_outcome[outcome] += count
        ratios.add(round(height / count, 6))
    wanted_hours = {int(hour): count for hour, count in expected["hours"].items()}
    if per_hour != wanted_hours:
        failures.append(f"the plot shows the hours {per_hour}, not {wanted_hours}")
    for outcome in OUTCOMES:
        total = sum(station[outcome] for station in expected["stations"].values())
        if per_outcome[outcome] != total:
            failures.append(f"the plot shows {per_outcome[outcome]} {outcome}, not {total}")
    if len(ratios) > 1:
        failures.append(f"the bars' heights are not in proportion to their counts: {ratios}")

    # The hostile device: found, shown as its text, and no element made of it.
    driver.find_element(By.ID, "device").send_keys(expected["search"])
    driver.find_element(By.CSS_SELECTOR, "#search-form button").click()
    wait.until(lambda d: d.find_element(By.ID, "search-state").text.endswith("found"))
    found = [row[4] for row in table_rows(driver, "#results")]
    if found != [expected["device"]]:
        failures.append(f"the search for the device found {found}, not {[expected['device']]}")
    images = driver.execute_script("return document.querySelectorAll('img').length;")
    if images:
        failures.append(f"the page holds {images} img elements: a name was taken for markup")
    try:
        text = driver.switch_to.alert.text
        failures.append(f"an alert came up: {text!r}")
    except NoAlertPresentException:
        pass

    # A new record, shown without a reload.
    grows = expected["grows"]
    before = shown.get(grows, {}).get("flashed", 0)
    print("ready", flush=True)
    sys.stdin.readline()
    try:
        wait.until(lambda d: stations_shown(d).get(grows, {}).get("flashed", 0) == before + 1)
    except TimeoutException:
        failures.append(f"the new record never showed: {stations_shown(driver)}")
    if driver.execute_script("return window.torviMark;") != "not reloaded":
        failures.append("the page was loaded again")
    if picture:
        driver.save_screenshot(picture)

    # The browser's own pages (chrome:, data:) reach no network.
    for request in requests_made(driver):
        if not request.startswith(NETWORK_SCHEMES):
            continue
        if not request.startswith(url):
            failures.append(f"a request left the view: {request}")
        elif request[len(url):].startswith("x"):
            failures.append(f"the hostile name's image was asked for: {request}")
    for entry in driver.get_log("browser"):
        if "Content Security Policy" in entry.get("message", ""):
            failures.append(f"the page broke its own policy: {entry['message']}")


def main():
    url, expected_path = sys.argv[1], sys.argv[2]
    picture = sys.argv[3] if len(sys.argv) > 3 else None
    with open(expected_path, encoding="utf-8") as f:
        expected = json.load(f)
    profile = tempfile.mkdtemp(prefix="torvi-chromium-")
    failures = []
    driver = browser(profile)
    try:
        check(driver, url, expected, picture, failures)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    for failure in failures:
        print(failure)
    print("done", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
