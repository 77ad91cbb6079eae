# SPDX-License-Identifier: MIT
"""chromvale-cli report opened in a real browser (headless Chromium through its driver),
from file://, over a small mixed folder the test makes: pictures of a few colour mixes,
one turned by its EXIF orientation, one broken file and one named like markup; once as a
plain batch and once with regions whose ids and fields are markup too.

The page must show the rows of stats.csv (which must be the file stats writes), sort by a
header clicked or pressed, filter by name and find the failed pictures, load every preview,
show the strangers' names as text and run none of them, and make no request beyond its
own folder. A third report, of a camera's season measured with the field's measures and
times from the file names, must show those measures and chart one over the dates. A
screenshot of each page is left in SHOT_DIR to look at.

    report_browser_test.py CHROMVALE_CLI SHOT_DIR

When Chromium, its driver or Selenium is missing it fails under CI and exits 77 (skipped)
elsewhere, naming the Debian package to install.
"""
import base64
import csv
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import needs  # noqa: E402

CLI = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
SHOT_DIR = sys.argv[2] if len(sys.argv) > 2 else tempfile.gettempdir()

HOSTILE_NAME = "<img src=x onerror=alert(1)>.jpg"
HOSTILE_ID = "</script><script>window.__xss=1</script>"
HOSTILE_FIELD = "<!-- <img src=x onerror=window.__xss=2>"
CLASSES = ["red", "orange", "yellow", "yellow_green", "green", "blue_green", "blue",
           "blue_violet", "purple", "red_purple", "white", "none"]


def browser_parts():
    """The browser and its driver; ends the script when they or Selenium are missing."""
    needs.require_module("selenium", "python3-selenium")
    return (needs.require_program("chromium", "chromium"),
            needs.require_program("chromedriver", "chromium-driver"))


def make_pictures(folder):
    """A folder of a few colour mixes (the pictures a field survey brings home)."""
    import numpy as np
    from PIL import Image

    rng = np.random.default_rng(5)
    h, w = 300, 450
    y, x = np.mgrid[0:h, 0:w]

    def save(name, pixels, **kw):
        Image.fromarray(pixels.astype(np.uint8)).save(os.path.join(folder, name), **kw)

    soil = np.stack([110 + 20 * np.sin(x / 13), 80 + 10 * np.cos(y / 7), 50 + 0 * x], -1)
    leaves = (np.sin(x / 17) * np.cos(y / 11) + rng.normal(0, 0.3, (h, w))) > 0.3
    plants = np.stack([40 + 0 * x, 150 + 40 * np.sin(y / 9), 70 + 20 * np.cos(x / 5)], -1)
    field = np.where(leaves[..., None], plants, soil)
    save("field-01.jpg", field, quality=92)
    save("field-02.jpg", np.where((leaves & (x < 300))[..., None], field, soil), quality=92)
    sky = np.stack([90 + y / 6, 150 + y / 5, 235 + 0 * x], -1)
    clouds = ((x - 150) ** 2 / 4 + (y - 80) ** 2 < 2500) | ((x - 330) ** 2 / 5 + (y - 60) ** 2 < 1500)
    sky = np.where(clouds[..., None], 245, sky)
    sky[220:] = np.stack([40 + 0 * x[220:], 60 + 0 * x[220:], 30 + 0 * x[220:]], -1)
    save("sky.png", sky)
    flowers = field.copy()
    for cx, cy, colour in [(80, 70, (200, 40, 160)), (220, 200, (240, 200, 20)),
                           (360, 110, (150, 60, 220)), (300, 40, (230, 30, 30))]:
        flowers[(x - cx) ** 2 + (y - cy) ** 2 < 900] = colour
    save(HOSTILE_NAME, flowers, quality=92)
    # Stored 90 wide and 60 high, shown turned a quarter: 60 wide and 90 high.
    turned = np.zeros((60, 90, 3), np.uint8)
    turned[:, :45] = (220, 40, 40)
    turned[:, 45:] = (40, 40, 220)
    exif = Image.Exif()
    exif[0x0112] = 6
    Image.fromarray(turned).save(os.path.join(folder, "turned.jpg"), quality=95, exif=exif)
    # Not a picture at all: its error is the same whatever else is decoded at the time.
    with open(os.path.join(folder, "broken.jpg"), "wb") as f:
        f.write(b"a copy that went wrong: text, not a JPEG")


def make_season(folder):
    """A camera's pictures of five days at noon, named by their time, greening day by day."""
    import numpy as np
    from PIL import Image

    rng = np.random.default_rng(8)
    for day in range(1, 6):
        canopy = np.clip(rng.normal((90 - 6 * day, 110 + 12 * day, 70), 12, (120, 160, 3)), 0, 255)
        canopy[:, 80:] = np.clip(rng.normal((120, 100, 80), 10, (120, 80, 3)), 0, 255)  # soil
        Image.fromarray(canopy.astype(np.uint8)).save(
            os.path.join(folder, f"forest_2024_06_{day:02d}_120000.jpg"), quality=92)


def run(*args, cwd=None):
    p = subprocess.run([CLI, *args], capture_output=True, cwd=cwd)
    return p.returncode, p.stdout, p.stderr


def csv_rows(data):
    return list(csv.DictReader(io.StringIO(data.decode("utf-8"), newline=""), strict=True))


class Page:
    """One report, opened in the browser."""

    def __init__(self, driver, folder):
        self.driver = driver
        self.folder = folder
        self.url = "file://" + os.path.join(folder, "index.html")
        driver.get(self.url)
        self.wait(lambda d: d.execute_script("return document.documentElement.dataset.ready === 'true'"))

    def wait(self, condition, timeout=20):
        from selenium.webdriver.support.ui import WebDriverWait
        return WebDriverWait(self.driver, timeout).until(condition)

    def table(self):
        """The rows drawn, in their order on the page: column id -> text."""
        return self.driver.execute_script("""
            const rows = [...document.querySelectorAll('#rows .row')];
            rows.sort((a, b) => Number(a.getAttribute('aria-rowindex')) - Number(b.getAttribute('aria-rowindex')));
            return rows.map((row) => Object.fromEntries(
                [...row.querySelectorAll('[role=cell]')].map((c) => [c.dataset.column, c.textContent])));
        """)

    def header(self, column):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.CSS_SELECTOR, f'#head [data-column="{column}"] button')


class ReportInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        cls.work = tempfile.mkdtemp(prefix="chromvale-report-")
        cls.pictures = os.path.join(cls.work, "pictures")
        os.mkdir(cls.pictures)
        make_pictures(cls.pictures)
        cls.regions_file = os.path.join(cls.work, "plots.json")
        with open(cls.regions_file, "w") as f:
            json.dump({"regions": [
                {"id": HOSTILE_ID, "rect": [10, 10, 200, 150], "fields": {"note": HOSTILE_FIELD}},
                {"id": "plot-2", "rect": [220, 20, 440, 290], "fields": {"note": "east"}}]}, f)

        # The pictures by a path relative to the folder the commands run in, as a person
        # gives them; the page shows them as given.
        cls.plain = os.path.join(cls.work, "plain")
        cls.plain_run = run("report", "pictures", "--out", cls.plain, "--view", "green", cwd=cls.work)
        cls.plain_stats = run("stats", "pictures", cwd=cls.work)
        cls.regions = os.path.join(cls.work, "regions")
        cls.regions_run = run("report", "pictures", "--out", cls.regions, "--regions", cls.regions_file,
                              cwd=cls.work)
        cls.regions_stats = run("stats", "pictures", "--regions", cls.regions_file, cwd=cls.work)
        os.mkdir(os.path.join(cls.work, "season"))
        make_season(os.path.join(cls.work, "season"))
        season_options = ["--indices", "--taken-from-name", "%Y_%m_%d_%H%M%S", "--grid", "2x1"]
        cls.season = os.path.join(cls.work, "season-report")
        cls.season_run = run("report", "season", "--out", cls.season, *season_options, cwd=cls.work)
        cls.season_stats = run("stats", "season", *season_options, cwd=cls.work)

        chromium, driver = browser_parts()
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        arguments = ["--headless=new", "--disable-gpu", "--window-size=1500,1000",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + os.path.join(cls.work, "browser")]
        # Chromium will not start as root with its sandbox; everyone else keeps it.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            arguments.append("--no-sandbox")
        for argument in arguments:
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        options.set_capability("unhandledPromptBehavior", "ignore")
        cls.driver = webdriver.Chrome(service=Service(executable_path=driver), options=options)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.work, ignore_errors=True)

    def open(self, folder):
        return Page(self.driver, folder)

    # ---- What the command writes ---------------------------------------------------

    def test_writes_the_stats_table_and_safe_preview_names(self):
        for (code, out, err), (_, stats, _), folder in [
                (self.plain_run, self.plain_stats, self.plain),
                (self.regions_run, self.regions_stats, self.regions)]:
            with self.subTest(folder=os.path.basename(folder)):
                self.assertEqual(code, 1, err)  # the broken picture
                self.assertEqual(out.decode().strip(), os.path.join(folder, "index.html"))
                with open(os.path.join(folder, "stats.csv"), "rb") as f:
                    self.assertEqual(f.read(), stats)
                names = set(os.listdir(folder)) - {"index.html", "stats.csv"}
                self.assertTrue(names)
                for name in names:
                    self.assertRegex(name, r"^p\d{6}(-view)?\.png$")

    def test_previews_are_turned_as_shown_and_outlined_with_regions(self):
        from PIL import Image
        rows = csv_rows(self.plain_stats[1])
        place = [os.path.basename(r["file"]) for r in rows].index("turned.jpg") + 1
        for suffix in [".png", "-view.png"]:
            with Image.open(os.path.join(self.plain, f"p{place:06d}{suffix}")) as preview:
                self.assertEqual(preview.size, (60, 90))
        with Image.open(os.path.join(self.plain, "p000001.png")) as plain, \
                Image.open(os.path.join(self.regions, "p000001.png")) as outlined:
            self.assertEqual(plain.size, outlined.size)
            self.assertNotEqual(list(plain.getdata()), list(outlined.getdata()))

    # ---- The page ------------------------------------------------------------------

    def test_rows_are_those_of_stats_csv(self):
        for folder, stats in [(self.plain, self.plain_stats), (self.regions, self.regions_stats)]:
            with self.subTest(folder=os.path.basename(folder)):
                page = self.open(folder)
                shown = page.table()
                want = csv_rows(stats[1])
                self.assertEqual(len(shown), len(want))
                for got, row in zip(shown, want):
                    self.assertEqual(got["file"], row["file"])
                    if "region" in row:
                        self.assertEqual(got["region"], row["region"])
                        self.assertEqual(got["note"], row["note"])
                    for name in CLASSES:
                        self.assertEqual(got[name + "_share"], row[name + "_share"], name)
                    self.assertEqual(got["pixels"].replace(",", ""), row["pixels"])
                    size = f'{row["width"]} × {row["height"]}' if row["width"] else ""
                    self.assertEqual(got["size"], size)
                    for name in ["taken", "format", "error"]:
                        self.assertEqual(got[name], row[name], name)

    def test_a_header_sorts_by_its_column_by_click_and_by_key(self):
        from selenium.webdriver.common.keys import Keys
        page = self.open(self.plain)

        def numbers(column):
            return [float(r[column]) if r[column] else None for r in page.table()]

        page.header("green_share").click()
        green = numbers("green_share")
        measured = [v for v in green if v is not None]
        self.assertEqual(green, measured + [None] * (len(green) - len(measured)))  # empty last
        self.assertEqual(measured, sorted(measured))
        self.assertGreater(len(set(measured)), 2)
        page.header("green_share").click()
        self.assertEqual([v for v in numbers("green_share") if v is not None], sorted(measured, reverse=True))

        page.header("file").send_keys(Keys.ENTER)
        files = [r["file"] for r in page.table()]
        self.assertEqual(files, sorted(files, key=str.lower))
        page.header("index").send_keys(Keys.SPACE)
        self.assertEqual([r["index"] for r in page.table()], [str(i) for i in range(1, len(files) + 1)])

    def test_the_filter_and_the_failed_pictures(self):
        from selenium.webdriver.common.by import By
        page = self.open(self.plain)
        every = page.table()
        box = self.driver.find_element(By.ID, "filter")
        box.send_keys("FIELD")
        self.assertEqual([r["file"] for r in page.table()],
                         [r["file"] for r in every if "field" in r["file"]])
        box.clear()
        box.send_keys("<img")
        self.assertEqual([os.path.basename(r["file"]) for r in page.table()], [HOSTILE_NAME])
        box.clear()
        box.send_keys("no such picture")
        self.assertEqual(page.table(), [])
        box.clear()
        box.send_keys(" ")
        self.driver.find_element(By.ID, "show-failed").click()
        failed = page.table()
        self.assertEqual([os.path.basename(r["file"]) for r in failed], ["broken.jpg"])
        self.assertTrue(failed[0]["error"])
        self.assertTrue(self.driver.find_element(By.ID, "failed-only").is_selected())
        self.driver.find_element(By.ID, "failed-only").click()
        self.assertEqual(len(page.table()), len(every))

    def test_every_preview_loads_and_the_larger_view_opens(self):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        for folder in [self.plain, self.regions]:
            with self.subTest(folder=os.path.basename(folder)):
                page = self.open(folder)
                page.wait(lambda d: d.execute_script(
                    "return [...document.querySelectorAll('#rows img')].every((i) => i.complete)"))
                sizes = self.driver.execute_script(
                    "return [...document.querySelectorAll('#rows img')].map((i) => i.naturalWidth)")
                failed = sum(1 for r in page.table() if r["error"])
                self.assertEqual(len(sizes), 2 * (len(page.table()) - failed))
                self.assertTrue(all(w > 0 for w in sizes), sizes)
                self.driver.find_element(By.CSS_SELECTOR, "#rows .previews button").click()
                page.wait(lambda d: d.execute_script("return document.getElementById('detail').open"))
                page.wait(lambda d: d.execute_script(
                    "return document.getElementById('detail-view').naturalWidth > 0"))
                drawn = self.driver.execute_script("""
                    const c = document.getElementById('detail-hues');
                    const p = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
                    let coloured = 0;
                    for (let i = 0; i < p.length; i += 4) coloured += p[i] !== p[i + 1] || p[i + 1] !== p[i + 2];
                    return coloured;""")
                self.assertGreater(drawn, 100)
                if folder == self.plain:
                    self.driver.save_screenshot(os.path.join(SHOT_DIR, "report-detail.png"))
                self.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
                page.wait(lambda d: not d.execute_script("return document.getElementById('detail').open"))

    def test_strangers_names_are_text_and_run_nothing(self):
        from selenium.common.exceptions import NoAlertPresentException
        for folder in [self.plain, self.regions]:
            with self.subTest(folder=os.path.basename(folder)):
                page = self.open(folder)
                files = [os.path.basename(r["file"]) for r in page.table()]
                self.assertIn(HOSTILE_NAME, files)
                if folder == self.regions:
                    rows = page.table()
                    self.assertIn(HOSTILE_ID, [r["region"] for r in rows])
                    self.assertIn(HOSTILE_FIELD, [r["note"] for r in rows])
                self.assertIsNone(self.driver.execute_script("return window.__xss"))
                self.assertEqual(self.driver.execute_script(
                    "return document.querySelectorAll('img[src=\"x\"], #rows script').length"), 0)
                with self.assertRaises(NoAlertPresentException):
                    self.driver.switch_to.alert.text

    def test_the_field_measures_and_a_measure_over_time(self):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import Select
        code, _, err = self.season_run
        self.assertEqual(code, 0, err)
        with open(os.path.join(self.season, "stats.csv"), "rb") as f:
            self.assertEqual(f.read(), self.season_stats[1])
        page = self.open(self.season)
        want = csv_rows(self.season_stats[1])
        shown = page.table()
        self.assertEqual(len(shown), 10)  # five pictures, two tiles each
        for got, row in zip(shown, want):
            for name in ["gcc", "rcc", "exg_mean", "exg_share", "canopeo_share"]:
                self.assertEqual(got[name], row[name], name)
        # The larger view lists every measure as stats.csv has it.
        self.driver.find_element(By.CSS_SELECTOR, "#rows .previews button").click()
        page.wait(lambda d: d.execute_script("return document.getElementById('detail').open"))
        listed = dict(self.driver.execute_script(
            "return [...document.querySelectorAll('#detail-numbers tr.measure')].map("
            "(tr) => [tr.cells[0].textContent, tr.cells[1].textContent])"))
        index_columns = [c for c in want[0] if c.startswith(("r_", "g_", "b_")) or c in (
            "gcc", "rcc", "exg_mean", "exg_threshold", "exg_share", "canopeo_count", "canopeo_share")]
        self.assertEqual(len(listed), 37)
        for name in index_columns:
            self.assertEqual(listed[name], want[0][name], name)
        self.driver.execute_script("document.getElementById('detail').close()")
        # The pictures span five dates: the chart is there, one point a day for the tile.
        chart = self.driver.find_element(By.ID, "over-time")
        self.assertTrue(chart.is_displayed())
        canvas = self.driver.find_element(By.ID, "time-chart")
        self.assertEqual(canvas.get_attribute("data-points"), "5")
        self.assertIn("gcc of region 1-1", canvas.get_attribute("aria-label"))
        self.assertIn("from 2024-06-01 to 2024-06-05", canvas.get_attribute("aria-label"))
        Select(self.driver.find_element(By.ID, "time-region")).select_by_value("1-2")
        Select(self.driver.find_element(By.ID, "time-measure")).select_by_value("canopeo_share")
        self.assertIn("canopeo_share of region 1-2", canvas.get_attribute("aria-label"))
        Select(self.driver.find_element(By.ID, "time-measure")).select_by_value("gcc")
        Select(self.driver.find_element(By.ID, "time-region")).select_by_value("1-1")
        drawn = self.driver.execute_script("""
            const c = document.getElementById('time-chart');
            const p = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let green = 0;
            for (let i = 0; i < p.length; i += 4) green += p[i + 1] > p[i] + 40 && p[i + 3] > 0;
            return green;""")
        self.assertGreater(drawn, 50)
        self.driver.save_screenshot(os.path.join(SHOT_DIR, "report-over-time.png"))
        # The plain batch has no times over several dates, and no chart.
        self.open(self.plain)
        self.assertFalse(self.driver.find_element(By.ID, "over-time").is_displayed())

    def test_no_request_leaves_the_folder_and_the_policy_allows_the_page(self):
        for folder in [self.plain, self.regions]:
            with self.subTest(folder=os.path.basename(folder)):
                self.driver.get_log("performance")
                self.driver.get_log("browser")
                page = self.open(folder)
                page.wait(lambda d: d.execute_script(
                    "return [...document.querySelectorAll('#rows img')].every((i) => i.complete)"))
                # Chromium keeps no resource timing for file: URLs, but its network log
                # has every request; both must stay in the folder.
                resources = self.driver.execute_script(
                    "return performance.getEntriesByType('resource').map((e) => e.name)")
                requests = [json.loads(e["message"])["message"] for e in self.driver.get_log("performance")]
                requests = [m["params"]["request"]["url"] for m in requests
                            if m["method"] == "Network.requestWillBeSent"]
                self.assertIn(page.url, requests)
                self.assertTrue(any(url.endswith("-view.png") for url in requests), requests)
                for url in resources + requests:
                    self.assertTrue(url.startswith("file://" + folder + "/"), url)
                refused = [e["message"] for e in self.driver.get_log("browser")
                           if "Content Security Policy" in e["message"] or "Refused" in e["message"]]
                self.assertEqual(refused, [])
                policy = self.driver.execute_script(
                    "return document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]').content")
                self.assertIn("default-src 'none'", policy)
                self.assertNotIn("unsafe", policy)
                # The policy names the SHA-256 of exactly the page's style and script.
                with open(os.path.join(folder, "index.html"), "rb") as f:
                    html = f.read()
                for tag, source in ((b"<style>", "style-src"), (b"<script>", "script-src")):
                    start = html.index(tag) + len(tag)
                    end = html.index(b"</" + tag[1:], start)
                    digest = base64.b64encode(hashlib.sha256(html[start:end]).digest()).decode()
                    self.assertIn(f"{source} 'sha256-{digest}'", policy)
                self.assertTrue(self.driver.execute_script(
                    "return getComputedStyle(document.getElementById('head')).position === 'sticky'"))
                name = "report.png" if folder == self.plain else "report-regions.png"
                self.driver.save_screenshot(os.path.join(SHOT_DIR, name))


if __name__ == "__main__":
    if not CLI:
        sys.exit("usage: report_browser_test.py CHROMVALE_CLI SHOT_DIR")
    browser_parts()
    os.makedirs(SHOT_DIR, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
