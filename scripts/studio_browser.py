"""Headless Chromium for the bench's page (the browser tests and scripts/studio-speed): found on
PATH (or $CHROMIUM), driven through Debian's chromedriver and python3-selenium, with no
connection of its own to anywhere (background networking, updates and sync off)."""
import os
import shutil

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def chromium():
    for name in (os.environ.get("CHROMIUM"), "chromium", "chromium-browser"):
        if name and shutil.which(name):
            return shutil.which(name)
    raise RuntimeError("no chromium on PATH (scripts/setup installs it)")


def browser(profile_dir, downloads=None):
    options = webdriver.ChromeOptions()
    options.binary_location = chromium()
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1500,1100", "--user-data-dir=" + profile_dir):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    if downloads:
        options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                                  "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.set_page_load_timeout(20)
    driver.set_script_timeout(20)
    if downloads:
        driver.execute_cdp_cmd("Page.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": downloads})
    return driver
