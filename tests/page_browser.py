#!/usr/bin/python3
"""The service's web page in a real browser: chromium headless, driven by
selenium through chromium-driver, against a real `tablo serve` on a loopback
TCP port with a token, and a board simulator on a pseudo-terminal. It loads the
page (the token asked for and kept for the tab), shows every board with its
picture and state, previews a text as it is typed, writes it to a simulated
board, tells the error of a board that cannot be reached, and shows markup
where the settings name a board's port and program, and in a text written,
as text.

  tests/page_browser.py --tablo build/tablo --boardsim build/tablo-boardsim

Status 0 when every check holds, 1 when one fails, 77 (skipped) when
selenium, chromium or chromium-driver is not installed.
"""

import argparse
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.request

SKIP = 77
try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(SKIP)

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
TOKEN = "page-test-token-5c1e0b7a9d3f"
# Markup where the settings name a board's port and its program (a board's
# own name is letters, digits, '_' and '-'), and in a text written: shown as
# text, never run.
MARKUP = "<script>window.pwned=1</script><img src=x onerror=window.pwned=3>"
# Long enough for an exchange or two on a simulated board and a render;
# a deadline against a hang, never a measurement.
DEADLINE = 90


class Failed(Exception):
    pass


def check(cond, words):
    if not cond:
        raise Failed(words)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def toml_string(s):
    return json.dumps(s, ensure_ascii=False)


class Boardsim:
    """The board simulator on a pseudo-terminal of its own."""

    def __init__(self, exe, store, env):
        self.store = store
        self.proc = subprocess.Popen(
            [exe, "--store", store], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            env=env, text=True)
        line = self.proc.stdout.readline()
        check(": /dev/" in line, f"the board simulator did not tell its device: {line!r}")
        self.device = line.split(": ", 1)[1].strip()
        # Its lines go on being read, so that it never blocks on a full pipe.
        self.lines = []
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in self.proc.stdout:
            self.lines.append(line)

    def stored(self):
        path = os.path.join(self.store, "board.$$$")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class TabloServe:
    """tablo serve on 127.0.0.1 with a token, its boards on simulators."""

    def __init__(self, tablo, boardsim, tmp):
        self.tablo = tablo
        self.tmp = tmp
        self.env = dict(os.environ)
        # Never the machine's own lines: COM1 and COM2 name no device.
        self.env["TABLO_COM1"] = os.path.join(tmp, "no-COM1")
        self.env["TABLO_COM2"] = os.path.join(tmp, "no-COM2")
        for var, sub in (("XDG_STATE_HOME", "state"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_RUNTIME_DIR", "run")):
            d = os.path.join(tmp, sub)
            os.makedirs(d, mode=0o700)
            self.env[var] = d
        self.env.pop("JOURNAL_STREAM", None)
        self.env.pop("NOTIFY_SOCKET", None)
        self.env.pop("CREDENTIALS_DIRECTORY", None)
        self.env.pop("STATE_DIRECTORY", None)

        self.hall = Boardsim(boardsim, self._dir("hall"), self.env)
        self.port = free_port()
        self._write("token", TOKEN + "\n", 0o600)
        self._write("code", "7319\n", 0o600)
        self.env["TABLO_ACCESS_CODE"] = "7319"  # the setting the code file is checked against
        self._write("hall.txt", "Welcome\n", 0o644)
        # yard's program file and its device, which does not exist.
        self.yard_program = self._write(MARKUP.replace("/", "|") + ".txt", "Yard\n", 0o644)
        self.yard_port = os.path.join(tmp, MARKUP.replace("/", "|"))
        self.config = self._write("tablo.toml", f"""
[serve]
listen = "127.0.0.1:{self.port}"
token_file = "token"
code_file = "code"
state_file = {toml_string(os.path.join(tmp, "serve.state"))}
least_interval = 1

[boards.hall]
port = {toml_string(self.hall.device)}
program = "hall.txt"
text = true

[boards.yard]
port = {toml_string(self.yard_port)}
program = {toml_string(self.yard_program)}
text = true
""", 0o644)
        self.log = open(os.path.join(tmp, "serve.log"), "w+")
        self.proc = subprocess.Popen([tablo, "serve", "--config", self.config],
                                     stdout=self.log, stderr=subprocess.STDOUT,
                                     env=self.env, cwd=tmp)
        self.url = f"http://127.0.0.1:{self.port}"
        try:
            self._wait_ready()
        except BaseException:
            # Not started: what was started is stopped here, as no one else will.
            self.stop()
            raise

    def _dir(self, name):
        d = os.path.join(self.tmp, name)
        os.makedirs(d)
        return d

    def _write(self, name, text, mode):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def request(self, method, path, body=None, headers=None):
        """(status, headers, body) of one request, the token sent."""
        h = {"Authorization": f"Bearer {TOKEN}"}
        h.update(headers or {})
        req = urllib.request.Request(self.url + path, data=body, method=method, headers=h)
        try:
            with urllib.request.urlopen(req, timeout=DEADLINE) as r:
                return r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def boards(self):
        status, _, body = self.request("GET", "/api/boards")
        check(status == 200, f"GET /api/boards: {status} {body[:200]!r}")
        j = json.loads(body)
        return j["boards"] if isinstance(j, dict) else j

    def _wait_ready(self):
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                raise Failed(f"tablo serve ended with {self.proc.returncode}:\n{self.output()}")
            try:
                self.boards()
                return
            except (OSError, Failed, ValueError):
                time.sleep(0.1)
        raise Failed(f"tablo serve did not answer on {self.url}:\n{self.output()}")

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(40)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.hall.stop()
        self.log.close()


def browser(tmp):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    options.add_argument("--headless=new")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_argument("--disable-gpu")
    options.add_argument("--disable-dev-shm-usage")
    options.add_argument("--no-first-run")
    options.add_argument("--no-default-browser-check")
    options.add_argument("--disable-background-networking")
    options.add_argument("--disable-component-update")
    options.add_argument("--disable-sync")
    options.add_argument("--metrics-recording-only")
    options.add_argument("--window-size=420,900")  # a phone's width
    options.add_argument(f"--user-data-dir={os.path.join(tmp, 'chromium')}")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path=DRIVER, log_output=os.path.join(tmp, "chromedriver.log")) \
        if "log_output" in Service.__init__.__code__.co_varnames else \
        Service(executable_path=DRIVER, log_path=os.path.join(tmp, "chromedriver.log"))
    return webdriver.Chrome(service=service, options=options)


def card(driver, name):
    for c in driver.find_elements(By.CSS_SELECTOR, "section.board"):
        if c.find_element(By.CSS_SELECTOR, "h2.name").get_attribute("textContent") == name:
            return c
    return None


def wait(driver, cond, words):
    try:
        return WebDriverWait(driver, DEADLINE, poll_frequency=0.1).until(lambda d: cond())
    except TimeoutException:
        raise Failed(f"{words} (the page: {page_text(driver)!r})")


def page_text(driver):
    try:
        return driver.find_element(By.TAG_NAME, "body").get_attribute("innerText")[:1500]
    except Exception:  # noqa: BLE001 - only for the message
        return "?"


def canvas_size(c):
    return int(c.get_attribute("width")), int(c.get_attribute("height"))


# Decodes a GIF both with the page's own decoder and with the browser's, and
# tells whether the first frame is the same picture, pixel for pixel.
SAME_FIRST_FRAME = """
const [b64, done] = arguments;
(async () => {
  const bin = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  const gif = parseGif(bin.buffer);
  const f = gif.frames[0];
  const bmp = await createImageBitmap(new Blob([bin], {type: 'image/gif'}));
  const cv = new OffscreenCanvas(bmp.width, bmp.height);
  const ctx = cv.getContext('2d');
  ctx.drawImage(bmp, 0, 0);
  const theirs = ctx.getImageData(0, 0, bmp.width, bmp.height).data;
  if (bmp.width !== gif.w || bmp.height !== gif.h) return done(`size ${gif.w}x${gif.h}, the browser's ${bmp.width}x${bmp.height}`);
  let bad = 0;
  for (let y = 0; y < gif.h; y++) for (let x = 0; x < gif.w; x++) {
    const inside = x >= f.left && x < f.left + f.w && y >= f.top && y < f.top + f.h;
    const i = (y * gif.w + x) * 4;
    const c = inside ? f.px[(y - f.top) * f.w + (x - f.left)] : -1;
    const rgb = c < 0 ? [0, 0, 0] : [f.table[3 * c], f.table[3 * c + 1], f.table[3 * c + 2]];
    if (inside && (theirs[i] !== rgb[0] || theirs[i + 1] !== rgb[1] || theirs[i + 2] !== rgb[2])) bad++;
  }
  done(bad ? `${bad} pixels differ` : `ok ${gif.frames.length} ${gif.w}x${gif.h}`);
})().catch((e) => done(String(e)));
"""


def run(args):
    tmp = tempfile.mkdtemp(prefix="tablo-page-")
    svc = None
    driver = None
    try:
        svc = TabloServe(args.tablo, args.boardsim, tmp)

        # The page's answers carry the policy that keeps it to itself.
        status, headers, body = svc.request("GET", "/", headers={})
        check(status == 200, f"GET /: {status}")
        check(headers.get("Content-Security-Policy", "").replace(" ", "")
              == "default-src'self';frame-ancestors'none'",
              f"the page's Content-Security-Policy: {headers.get('Content-Security-Policy')!r}")
        check(headers.get("X-Content-Type-Options") == "nosniff", "nosniff on the page")
        check(headers.get("Access-Control-Allow-Origin") is None, "a CORS header on the page")
        check(b"/app.js" in body, "the page names its script")

        driver = browser(tmp)
        driver.set_script_timeout(DEADLINE)
        driver.get(svc.url + "/")

        # Loading: without a token the page asks for it; typed, it is kept
        # for the tab alone.
        login = driver.find_element(By.ID, "login")
        wait(driver, login.is_displayed, "the page did not ask for the token")
        field = driver.find_element(By.ID, "token")
        field.send_keys("not-the-token")
        login.find_element(By.CSS_SELECTOR, "button").click()
        wait(driver, lambda: login.is_displayed() and "not it" in
             driver.find_element(By.ID, "status").text, "a wrong token was not told")
        field.send_keys(TOKEN)
        login.find_element(By.CSS_SELECTOR, "button").click()
        wait(driver, lambda: not login.is_displayed(), "the token was not taken")
        check(driver.execute_script("return sessionStorage.getItem('tablo-token')") == TOKEN,
              "the token is not kept in sessionStorage")
        check(driver.execute_script("return document.cookie") == "", "the page set a cookie")

        # Every board of the settings, with what its settings name, markup
        # in them shown as text.
        wait(driver, lambda: card(driver, "hall") and card(driver, "yard"), "not every board is shown")
        yard = card(driver, "yard")
        wait(driver, lambda: MARKUP.replace("/", "|") in yard.find_element(By.CSS_SELECTOR, ".shows").text,
             "yard's program is not shown")
        check(MARKUP.replace("/", "|") in yard.find_element(By.CSS_SELECTOR, ".port").text,
              "yard's port is not shown as it is")
        check(len(yard.find_elements(By.CSS_SELECTOR, ".state *:not(dt):not(dd)")) == 0,
              "markup of the settings became elements")

        # The picture of what hall holds (written at start), playing; the
        # page's GIF decoder agrees with the browser's own.
        hall = card(driver, "hall")
        wait(driver, lambda: canvas_size(hall.find_element(By.CSS_SELECTOR, ".picture"))[0] > 1,
             "hall's picture is not shown")
        wait(driver, lambda: "reachable" == hall.find_element(By.CSS_SELECTOR, ".reach").text,
             "hall is not told reachable")
        check("Welcome" in hall.find_element(By.CSS_SELECTOR, ".holds-text")
              .get_attribute("textContent"), "hall's program text is not shown")
        status, _, gif = svc.request("GET", "/api/boards/hall/program", headers={"Accept": "image/gif"})
        check(status == 200 and gif[:6] == b"GIF89a", f"hall's picture: {status}")
        same = driver.execute_async_script(SAME_FIRST_FRAME, base64.b64encode(gif).decode())
        check(same.startswith("ok"), f"the page's GIF decoder: {same}")
        # The render of a long text, many frames, decoded alike.
        # The page's own pictures are being made too: beyond a few waiting
        # their turn a 429 is asked again, as the page does.
        end = time.monotonic() + DEADLINE
        while True:
            status, _, gif = svc.request("POST", "/api/render", body="A moving text, on and on\n".encode(),
                                         headers={"Accept": "image/gif", "X-Tablo-Request": "1",
                                                  "Content-Type": "text/plain; charset=utf-8"})
            if status != 429 or time.monotonic() > end:
                break
            time.sleep(0.05)
        check(status == 200, f"POST /api/render: {status} {gif[:200]!r}")
        same = driver.execute_async_script(SAME_FIRST_FRAME, base64.b64encode(gif).decode())
        check(same.startswith("ok"), f"the page's GIF decoder on a render: {same}")

        # The live preview as one types: a picture of the text, an error with
        # its line and column for a text in error, and a picture again.
        text = hall.find_element(By.CSS_SELECTOR, ".text")
        preview = hall.find_element(By.CSS_SELECTOR, ".preview")
        note = hall.find_element(By.CSS_SELECTOR, ".preview-note")
        text.clear()
        driver.execute_script("arguments[0].value = ''", text)
        text.send_keys("Hello {Bogus}")
        wait(driver, lambda: "Bogus" in note.text, "the preview does not tell the text's error")
        check("1" in note.text and "7" in note.text, f"the error has no line and column: {note.text!r}")
        check(canvas_size(preview)[0] == 1, "a preview is shown of a text in error")
        for _ in range(len("{Bogus}")):
            text.send_keys("\b")
        text.send_keys("there")
        wait(driver, lambda: canvas_size(preview)[0] > 1 and note.text == "",
             "the preview of a good text is not shown")

        # Writing to the simulated board: written, verified, stored.
        before = svc.hall.stored()
        hall.find_element(By.CSS_SELECTOR, ".send").click()
        result = hall.find_element(By.CSS_SELECTOR, ".result")
        wait(driver, lambda: result.text.startswith("Written"), "the write is not told done")
        check("good" in result.get_attribute("class"), "a done write is not shown as done")
        stored = svc.hall.stored()
        check(stored is not None and stored != before and b"Hello there" in stored,
              f"the board did not store the text: {stored!r}")
        wait(driver, lambda: "Hello there" in hall.find_element(By.CSS_SELECTOR, ".holds-text")
             .get_attribute("textContent"), "the page does not show what hall holds now")

        # A board that cannot be reached: the error told, nothing claimed.
        ytext = yard.find_element(By.CSS_SELECTOR, ".text")
        driver.execute_script("arguments[0].value = ''", ytext)
        ytext.send_keys("Gate closed")
        yard.find_element(By.CSS_SELECTOR, ".send").click()
        yresult = yard.find_element(By.CSS_SELECTOR, ".result")
        wait(driver, lambda: yresult.text.startswith("Not written"), "yard's failed write is not told")
        check("bad" in yresult.get_attribute("class"), "a failed write is not shown as failed")
        check(len(yresult.text) > len("Not written: "), "the failed write gives no reason")
        wait(driver, lambda: yard.find_element(By.CSS_SELECTOR, ".reach").text == "cannot be reached",
             "yard is not told unreachable")

        # A text holding <script>: written and shown as the text it is.
        driver.execute_script("arguments[0].value = ''", text)
        text.send_keys(MARKUP)
        hall.find_element(By.CSS_SELECTOR, ".send").click()
        wait(driver, lambda: result.text.startswith("Written") and MARKUP.encode() in
             (svc.hall.stored() or b""), "the text holding <script> was not written")
        holds = hall.find_element(By.CSS_SELECTOR, ".holds-text")
        # The readable text breaks a line of more than 64 bytes before a word.
        wait(driver, lambda: MARKUP in holds.get_attribute("textContent").replace("\n", ""),
             "the text holding <script> is not shown as text")
        check(len(hall.find_elements(By.CSS_SELECTOR, ".holds-text *, .result *")) == 0,
              "the text became markup")
        check(driver.execute_script("return window.pwned === undefined"), "a script of the texts ran")
        check(len(driver.find_elements(By.TAG_NAME, "script")) == 1, "a script element was added")
        check(len(driver.find_elements(By.TAG_NAME, "img")) == 0, "an image element was added")

        # Nothing the page did broke its policy or failed in its script.
        errors = [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"
                  and "favicon.ico" not in e.get("message", "")
                  and " 401 " not in e.get("message", "")
                  and " 503 " not in e.get("message", "")
                  and "/api/boards/yard/program" not in e.get("message", "")
                  and "/api/render" not in e.get("message", "")]
        check(not errors, f"the browser's console: {errors}")
        print("page in a browser: loaded, previewed, written, the unreachable board told, "
              "<script> shown as text")
        return 0
    except Failed as e:
        print(f"FAILED: {e}")
        if svc:
            print("tablo serve said:\n" + svc.output())
        return 1
    except Exception:  # noqa: BLE001 - told whole, and the run fails
        traceback.print_exc()
        if svc:
            print("tablo serve said:\n" + svc.output())
        return 1
    finally:
        try:
            if driver:
                driver.quit()
        finally:
            if svc:
                svc.stop()
            shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tablo", required=True)
    ap.add_argument("--boardsim", required=True)
    args = ap.parse_args()
    for exe in (CHROMIUM, DRIVER):
        if not os.access(exe, os.X_OK):
            print(f"skipped: {exe} is not installed")
            return SKIP
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
