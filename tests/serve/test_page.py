"""The calculator's page in a real browser (headless Chromium driven by
Selenium): the form, the table of results against zavik point, the map
clicked and driven by the keyboard, the chart, a phone's screen; every
asset from the server itself. Screenshots go to $ZAVIK_ARTEFACTS."""
import os
import shutil

import pytest

from conftest import zavik

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

ELEMENTS = ["X", "Y", "Z", "H", "F", "D", "I"]
ARTEFACTS = os.environ.get("ZAVIK_ARTEFACTS", os.path.join(os.path.dirname(__file__), "artefacts"))


@pytest.fixture(scope="module")
def browser():
    if not (shutil.which("chromedriver") or os.path.exists("/usr/bin/chromedriver")):
        pytest.skip("no chromedriver (Debian: chromium chromium-driver)")
    options = webdriver.ChromeOptions()
    for arg in ["--headless=new", "--disable-gpu", "--window-size=1280,1100"]:
        options.add_argument(arg)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium does not start as root without it
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(options=options)
    yield driver
    driver.quit()


def table(driver):
    """{element: (value, unit, rate, rate unit)} as the page shows them."""
    out = {}
    for tr in driver.find_elements(By.CSS_SELECTOR, "#results tbody tr"):
        cells = {c.get_attribute("class"): c.text for c in tr.find_elements(By.CSS_SELECTOR, "td")}
        out[tr.get_attribute("data-element")] = (cells["value"], cells["unit"], cells["rate"], cells["rate-unit"])
    return out


def wanted(record, model=None):
    """zavik point --rates --precision 1 of one record: {element: (value, rate)}."""
    args = ["point", "--rates", "--precision", "1", "--csv"] + (["--model", model] if model else [])
    row = zavik(*args, stdin=record + "\n").strip().split("\n")[1].split(",")
    return {e: (row[4 + k], row[11 + k]) for k, e in enumerate(ELEMENTS)}


def check_table(driver, record, model=None):
    shown = table(driver)
    want = wanted(record, model)
    assert sorted(shown) == sorted(ELEMENTS)
    for e in ELEMENTS:
        assert (shown[e][0], shown[e][2]) == want[e], e
    assert shown["F"][1] == "nT" and shown["D"][1] == "degrees" and shown["D"][3] == "deg/yr"


def wait_for(driver, condition, seconds=20):
    return WebDriverWait(driver, seconds).until(lambda d: condition(d))


def set_field(driver, field_id, text):
    e = driver.find_element(By.ID, field_id)
    e.clear()
    e.send_keys(text)


def test_the_page_computes_the_field_as_zavik_point_does(browser, server):
    os.makedirs(ARTEFACTS, exist_ok=True)
    d = browser
    d.get(server.url + "/")
    wait_for(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#results tbody tr")) == 7)
    date = d.find_element(By.ID, "date").get_attribute("value")
    check_table(d, f"{date} 52.07 12.68 0")

    # The form, typed: degrees-minutes-seconds, a height in metres, another model.
    set_field(d, "latitude", "33d55'S")
    set_field(d, "longitude", "18.42")
    set_field(d, "height", "1500")
    Select(d.find_element(By.ID, "height_unit")).select_by_value("m")
    set_field(d, "date", "2018-07-01")
    Select(d.find_element(By.ID, "model")).select_by_value("wmm2015")
    d.find_element(By.ID, "compute").click()
    wait_for(d, lambda d: "-33.9167" in d.find_element(By.ID, "where").text)
    check_table(d, "2018-07-01 -33.916666666666667 18.42 1.5", "wmm2015")
    assert "wmm2015" in d.find_element(By.ID, "about").text

    # A date outside the model's span: the server's message, shown.
    set_field(d, "date", "2030-01-01")
    d.find_element(By.ID, "compute").click()
    wait_for(d, lambda d: d.find_element(By.ID, "error").is_displayed())
    assert "outside the span of wmm2015" in d.find_element(By.ID, "error").text

    # The map, clicked: the place under the pointer becomes the form's.
    Select(d.find_element(By.ID, "model")).select_by_value("igrf14")
    set_field(d, "date", "2020-01-01")
    set_field(d, "height", "0")
    d.find_element(By.ID, "compute").click()
    wait_for(d, lambda d: d.execute_script("return document.body.dataset.map") == "drawn")
    wait_for(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#chart polyline")) == 3)  # the layout settled
    canvas = d.find_element(By.ID, "map")
    d.execute_script("arguments[0].scrollIntoView({block: 'center'})", canvas)
    w, h = canvas.size["width"], canvas.size["height"]
    # 45 degrees east and 30 north of the map's centre.
    ActionChains(d).move_to_element_with_offset(canvas, round(w / 8), round(-h / 6)).click().perform()
    wait_for(d, lambda d: "45." in d.find_element(By.ID, "where").text or "44.9" in d.find_element(By.ID, "where").text)
    lat = float(d.find_element(By.ID, "latitude").get_attribute("value"))
    lon = float(d.find_element(By.ID, "longitude").get_attribute("value"))
    assert abs(lat - 30) < 0.6 and abs(lon - 45) < 0.6
    check_table(d, f"2020-01-01 {lat} {lon} 0")

    # The keyboard: arrows move the mark on the focused map, Enter computes there.
    canvas.send_keys(Keys.ARROW_UP, Keys.ARROW_UP, Keys.ARROW_LEFT, Keys.ENTER)
    wait_for(d, lambda d: float(d.find_element(By.ID, "latitude").get_attribute("value")) == round(lat + 2, 2))
    assert float(d.find_element(By.ID, "longitude").get_attribute("value")) == round(lon - 1, 2)
    wait_for(d, lambda d: f"{lat + 2:.4f}" in d.find_element(By.ID, "where").text)
    check_table(d, f"2020-01-01 {lat + 2} {lon - 1} 0")

    # The chart: D, I and F over the model's span, the chosen date marked;
    # the map's colour bar labelled with five ticks and its unit.
    wait_for(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#chart polyline")) == 3)
    wait_for(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#chart line.chosen")) == 1)
    # Read in one script: the map (and its bar) may be redrawn meanwhile.
    ticks = d.execute_script("return [...document.querySelectorAll('#scale-ticks span')].map((s) => s.textContent)")
    assert len(ticks) == 5 and all(t for t in ticks), ticks
    assert d.find_element(By.ID, "scale-unit").text == "F (nT)"
    for line in d.find_elements(By.CSS_SELECTOR, "#chart polyline"):
        assert len(line.get_attribute("points").split()) > 100
    d.save_screenshot(os.path.join(ARTEFACTS, "serve_page.png"))

    # Everything came from the server, and the browser logged no error
    # (a refused script or style would be one).
    urls = d.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
    assert urls and all(u.startswith(server.url + "/") for u in urls), urls
    severe = [e for e in d.get_log("browser") if e["level"] == "SEVERE" and "/api/v1/field" not in e["message"]]
    assert severe == []


def test_the_page_fits_a_phone(browser, server):
    d = browser
    # A phone's screen: 390 by 844 CSS pixels at three device pixels each, touch.
    d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                      {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True})
    try:
        d.get(server.url + "/")
        assert d.execute_script("return window.innerWidth") == 390
        wait_for(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#results tbody tr")) == 7)
        assert d.execute_script("return document.documentElement.scrollWidth <= window.innerWidth")
        wait_for(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#chart polyline")) == 3)
        # No text under 11 CSS pixels as shown: the page's, and the chart's
        # (its font size times the drawing's scale on the screen).
        small = d.execute_script("""
            const out = [];
            for (const el of document.querySelectorAll("body *")) {
              const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
              if (!own || el.closest("svg") || el.offsetParent === null) continue;
              const px = parseFloat(getComputedStyle(el).fontSize);
              if (px < 11) out.push(el.tagName + "#" + el.id + " " + px);
            }
            for (const t of document.querySelectorAll("#chart text")) {
              const px = parseFloat(getComputedStyle(t).fontSize) * t.getScreenCTM().a;
              if (px < 10.99) out.push("chart text '" + t.textContent + "' " + px.toFixed(1));
            }
            return out;""")
        assert small == []
        for e in ["latitude", "longitude", "height", "date", "model", "compute", "map"]:
            el = d.find_element(By.ID, e)
            assert el.is_displayed() and el.size["width"] <= 390, e
        d.save_screenshot(os.path.join(ARTEFACTS, "serve_page_phone.png"))
    finally:
        d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def test_the_page_marks_the_compass_zones_and_charts_chaos(browser, server):
    """Near the north magnetic pole the page says the place is in the
    WMM's blackout or caution zone; a model of 365.25-day years (CHAOS)
    charts its whole span, which it could not while its span was printed
    in those years."""
    d = browser
    d.get(server.url + "/")
    wait_for(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#results tbody tr")) == 7)
    set_field(d, "latitude", "86")
    set_field(d, "longitude", "150")
    set_field(d, "height", "0")
    set_field(d, "date", "2027-01-01")
    Select(d.find_element(By.ID, "model")).select_by_value("wmm")
    d.find_element(By.ID, "compute").click()
    wait_for(d, lambda d: d.find_element(By.ID, "zone").is_displayed())
    zone = d.find_element(By.ID, "zone")
    assert zone.get_attribute("data-zone") in ("blackout", "caution")
    assert "zone" in zone.text and "nT" in zone.text
    d.save_screenshot(os.path.join(ARTEFACTS, "serve_page_zone.png"))
    set_field(d, "latitude", "52.07")
    set_field(d, "longitude", "12.68")
    set_field(d, "date", "2010-01-01")
    Select(d.find_element(By.ID, "model")).select_by_value("chaos-8.1")
    d.find_element(By.ID, "compute").click()
    wait_for(d, lambda d: not d.find_element(By.ID, "zone").is_displayed() and "chaos-8.1" in d.find_element(By.ID, "about").text)
    wait_for(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#chart polyline")) == 3)
    assert not d.find_element(By.ID, "error").is_displayed(), d.find_element(By.ID, "error").text


def test_links_downloads_history_marks_and_extrapolation(browser, server):
    """The query in the address fills the form and a link shows the same
    answer; the declination reads in degrees and minutes with its change;
    the table downloads as CSV and JSON; the back button and the session's
    list go to earlier answers; models that are crustal only or expired are
    marked; a date past the span is refused until extrapolation is asked."""
    import json
    import urllib.parse

    d = browser
    d.get(server.url + "/?latitude=52.07&longitude=12.68&height=0&height_unit=km&date=2020-06-01&model=igrf14")
    wait_for(d, lambda d: "52.0700" in d.find_element(By.ID, "where").text and
             len(d.find_elements(By.CSS_SELECTOR, "#results tbody tr")) == 7)
    assert d.find_element(By.ID, "latitude").get_attribute("value") == "52.07"
    row = zavik("point", "--rates", "--precision", "17", "--csv", "--model", "igrf14",
                stdin="2020-06-01 52.07 12.68 0\n").strip().split("\n")[1].split(",")
    dec, rate = float(row[9]), float(row[16])
    minutes = round(abs(dec) * 60)
    want = (f"Declination {minutes // 60}\u00b0 {minutes % 60}\u2032 {'W' if dec < 0 else 'E'}, changing by "
            f"{abs(rate) * 60:.1f}\u2032 {'W' if rate < 0 else 'E'} a year")
    assert d.find_element(By.ID, "declination").text == want
    csv = urllib.parse.unquote(d.find_element(By.ID, "csv").get_attribute("href").split(",", 1)[1])
    assert csv.splitlines()[1] == "element,value,unit,annual_change,change_unit"
    assert csv.splitlines()[7].startswith("D," + repr(dec))
    answer = json.loads(urllib.parse.unquote(d.find_element(By.ID, "json").get_attribute("href").split(",", 1)[1]))
    assert answer["D"]["value"] == dec and answer["model"]["name"] == "igrf14"
    # A second place; then back to the first, by the browser and by the list.
    set_field(d, "latitude", "-33.9")
    d.find_element(By.ID, "compute").click()
    wait_for(d, lambda d: "-33.9000" in d.find_element(By.ID, "where").text)
    assert "latitude=-33.9" in d.current_url
    assert len(d.find_elements(By.CSS_SELECTOR, "#history li")) == 2
    d.back()
    wait_for(d, lambda d: "52.0700" in d.find_element(By.ID, "where").text)
    assert d.find_element(By.ID, "latitude").get_attribute("value") == "52.07"
    assert len(d.find_elements(By.CSS_SELECTOR, "#history li")) == 2
    next(a for a in d.find_elements(By.CSS_SELECTOR, "#history li a") if "-33.9" in a.text).click()
    wait_for(d, lambda d: "-33.9000" in d.find_element(By.ID, "where").text)
    # The model list's marks.
    options = {o.get_attribute("value"): o.text for o in d.find_elements(By.CSS_SELECTOR, "#model option")}
    assert "crustal field only" in options["mf7"] and "expired" in options["wmm2015"]
    assert "expired" not in options["igrf14"] and "crustal" not in options["igrf14"]
    # Past the span: refused, then extrapolated with its warning.
    set_field(d, "date", "2031-01-01")
    d.find_element(By.ID, "compute").click()
    wait_for(d, lambda d: d.find_element(By.ID, "error").is_displayed())
    assert "outside the span of igrf14" in d.find_element(By.ID, "error").text
    d.find_element(By.ID, "extrapolate").click()
    d.find_element(By.ID, "compute").click()
    wait_for(d, lambda d: "extrapolated" in d.find_element(By.ID, "warnings").text)
    assert not d.find_element(By.ID, "error").is_displayed()
    assert "extrapolate=true" in d.current_url
    # The map has its graticule and labelled contours.
    wait_for(d, lambda d: int(d.find_element(By.ID, "map").get_attribute("data-contours") or 0) >= 3)
    assert d.find_element(By.ID, "map").get_attribute("data-graticule") == "30"
    # The compass zones are shaded round the magnetic poles, and can be hidden.
    wait_for(d, lambda d: int(d.find_element(By.ID, "map").get_attribute("data-zone-cells") or 0) > 0)
    assert d.find_element(By.ID, "zones").is_selected()
    d.save_screenshot(os.path.join(ARTEFACTS, "serve_page_history.png"))
