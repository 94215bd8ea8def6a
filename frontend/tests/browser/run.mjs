// Builds the test page, serves it on 127.0.0.1 and checks the main window in
// headless Chromium: it boots, reads and writes the settings through the
// fake shell, wears the design tokens and fonts, and follows the heartbeat.
import { build } from "esbuild";
import { chromium } from "playwright-core";
import { createServer } from "node:http";
import { execFileSync } from "node:child_process";
import { copyFile, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { extname, join, dirname, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const site = await mkdtemp(join(tmpdir(), "tarn-browser-"));
const logs = process.env.TARN_CI_LOGS || join(root, "test-logs");

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error("chromium was not found on PATH (Debian package chromium)");
}

// The page: the test entry, the font files under their asset names.
const bundle = await build({
  entryPoints: [join(root, "tests", "browser", "entry.tsx")],
  bundle: true,
  format: "esm",
  target: "es2022",
  write: false,
  jsx: "automatic",
  define: { "process.env.NODE_ENV": '"production"' },
  logLevel: "warning",
});
await mkdir(join(site, "assets"), { recursive: true });
await writeFile(join(site, "assets", "test.js"), bundle.outputFiles[0].text);
const load = async (file) =>
  import(
    "data:text/javascript;base64," +
      Buffer.from((await build({ entryPoints: [join(root, "styles", file)], bundle: true, format: "esm", write: false })).outputFiles[0].text).toString("base64")
  );
const { onestFiles } = await load("tokens.ts");
const { keyframes } = await load("motion.ts");
for (const f of onestFiles) {
  await copyFile(join(root, "node_modules", "@fontsource-variable", "onest", "files", f.from), join(site, f.asset));
}
await writeFile(
  join(site, "index.html"),
  '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Tarn</title></head>' +
    '<body><div id="boot">Tarn</div><div id="root"></div><script type="module" src="/assets/test.js"></script></body></html>',
);

const types = { ".html": "text/html", ".js": "text/javascript", ".woff2": "font/woff2" };
const server = createServer(async (req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
  try {
    const body = await readFile(join(site, path === "/" ? "index.html" : path));
    res.writeHead(200, { "content-type": types[extname(path)] ?? "text/html" });
    res.end(body);
  } catch {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const address = `http://127.0.0.1:${server.address().port}/`;

const args = [
  "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync",
];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args });
let failed = 0;
let checks = 0;
const check = async (what, fn) => {
  checks++;
  try {
    await fn();
    console.log(`  ok  ${what}`);
  } catch (err) {
    failed++;
    console.log(`  FAIL ${what}\n${err?.stack ?? err}`);
  }
};
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 760 } });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.clock.install({ time: new Date(2026, 4, 14, 10, 41, 0) });
  await page.clock.pauseAt(new Date(2026, 4, 14, 10, 41, 0));
  await page.goto(address);
  await page.clock.runFor(500);

  await check("the main window boots with the settings' departments", async () => {
    await page.waitForSelector(".rail .dept", { timeout: 5000 });
    const names = await page.$$eval(".rail button", (els) => els.map((e) => e.textContent));
    assert.deepEqual(names, ["Chief", "Finance", "Adviser", "Creative"]);
    assert.equal(await page.$("#boot"), null, "the boot screen is removed");
  });

  await check("the settings are read through load_config and written back converted", async () => {
    const calls = await page.evaluate(() => window.__fake.calls.map((c) => ({ command: c.command, args: c.args })));
    assert.equal(calls.filter((c) => c.command === "load_config").length, 1);
    const saves = calls.filter((c) => c.command === "save_config");
    assert.equal(saves.length, 1);
    const saved = saves[0].args.value;
    assert.deepEqual(saved.projects.map((p) => p.key), ["main"]);
    assert.deepEqual(saved.projects[0].rooms.map((r) => r.key), ["finance", "adviser", "creative"]);
    assert.deepEqual(saved.grants, { "main/finance": "full" });
    assert.equal(saved.rooms, undefined);
  });

  await check("the design tokens and the Onest face are applied", async () => {
    const style = await page.evaluate(async () => {
      await document.fonts.ready;
      const body = getComputedStyle(document.body);
      return {
        theme: document.documentElement.dataset.theme,
        shell: document.documentElement.dataset.shell,
        ground: getComputedStyle(document.documentElement).getPropertyValue("--n-ground").trim(),
        font: body.fontFamily,
        onest: document.fonts.check("14px Onest", "Tarn Финансы"),
        loaded: [...document.fonts].filter((f) => f.family === "Onest" && f.status === "loaded").length,
      };
    });
    assert.equal(style.theme, "dark");
    assert.equal(style.shell, "desktop");
    assert.equal(style.ground, "#151515");
    assert.match(style.font, /^Onest/);
    assert.ok(style.loaded >= 1, "an Onest file was loaded");
  });

  await check("a department's hue follows the open department", async () => {
    await page.click(".rail .dept:has-text(\"Creative\")");
    await page.clock.runFor(50);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.room), "schedule");
  });

  await check("the heartbeat drives the wall-clock timers while the page's own timers are held", async () => {
    const before = await page.textContent("[data-testid=clock]");
    await page.clock.setSystemTime(new Date(2026, 4, 14, 10, 43, 0));
    const after0 = await page.textContent("[data-testid=clock]");
    assert.equal(after0, before, "no timer ran on its own");
    await page.evaluate(() => window.__fake.fire("tarn://beat"));
    await page.waitForFunction(() => document.querySelector("[data-testid=clock]")?.textContent === "10:43:00", null, { timeout: 3000 });
  });

  await check("the theme, shell and motion tokens follow their attributes and the system", async () => {
    await page.emulateMedia({ colorScheme: "light", reducedMotion: "reduce" });
    const read = () =>
      page.evaluate(() => {
        const css = getComputedStyle(document.documentElement);
        return { ground: css.getPropertyValue("--n-ground").trim(), tbtns: css.getPropertyValue("--tbtns").trim(), dur: css.getPropertyValue("--dur-base").trim(), room: css.getPropertyValue("--room").trim() };
      });
    assert.deepEqual(await read(), { ground: "#151515", tbtns: "138px", dur: "0ms", room: "#E4C48B" });
    await page.evaluate(() => {
      delete document.documentElement.dataset.theme;
      delete document.documentElement.dataset.room;
      document.documentElement.dataset.shell = "web";
    });
    assert.deepEqual(await read(), { ground: "#EAECEF", tbtns: "0px", dur: "0ms", room: "#D19233" });
    await page.emulateMedia({ colorScheme: "dark", reducedMotion: "no-preference" });
    assert.equal((await read()).ground, "#151515");
    assert.equal((await read()).dur, "180ms");
    await page.evaluate(() => {
      document.documentElement.dataset.theme = "dark";
      document.documentElement.dataset.shell = "desktop";
      document.documentElement.dataset.room = "schedule";
    });
  });

  await check("the style families parse: every keyframe set, and loops stop under reduced motion", async () => {
    const probe = () =>
      page.evaluate(() => {
        const rules = document.adoptedStyleSheets.flatMap((s) => [...s.cssRules]);
        const spin = document.createElement("i");
        spin.className = "spin";
        document.body.appendChild(spin);
        const name = getComputedStyle(spin).animationName;
        spin.remove();
        return { keyframes: rules.filter((r) => r instanceof CSSKeyframesRule).length, spin: name };
      });
    const normal = await probe();
    assert.equal(normal.keyframes, Object.keys(keyframes).length);
    assert.equal(normal.spin, "tarnspin");
    await page.emulateMedia({ reducedMotion: "reduce" });
    assert.equal((await probe()).spin, "none");
    await page.emulateMedia({ reducedMotion: "no-preference" });
  });

  await check("the stage's widget grid narrows by the stage's own width", async () => {
    const columns = await page.evaluate(() => {
      const stage = document.createElement("section");
      stage.className = "stage";
      stage.style.cssText = "position:fixed;left:0;top:0;margin:0;padding:0;box-sizing:content-box";
      stage.innerHTML = '<div class="wgrid"><div class="wg w4"></div></div>';
      document.body.appendChild(stage);
      const grid = stage.firstElementChild;
      const out = [];
      for (const w of [900, 700, 500, 300]) {
        stage.style.width = w + "px";
        const css = getComputedStyle(grid);
        out.push([css.gridTemplateColumns.split(" ").length, getComputedStyle(grid.firstElementChild).gridColumnStart]);
      }
      stage.remove();
      return out;
    });
    assert.deepEqual(columns, [[4, "span 4"], [3, "span 3"], [2, "span 2"], [1, "span 1"]]);
  });

  await check("a running department's eye turns its ring, and an idle one slows to a stop", async () => {
    await page.evaluate(() => window.__eye("run"));
    const rate = () => page.evaluate(() => document.querySelector("#eyetest .ering")?.getAnimations()[0]?.playbackRate ?? -1);
    await page.clock.runFor(3000);
    assert.ok(Math.abs((await rate()) - 1 / 0.42) < 0.03, `rate ${await rate()}`);
    assert.ok((await page.getAttribute("#eyetest .epupil", "d")).match(/C/g).length === 8);
    await page.evaluate(() => window.__eye("dot"));
    await page.clock.runFor(3000);
    assert.equal(await rate(), 0);
    await page.evaluate(() => document.getElementById("eyetest")?.remove());
  });

  await check("no script error", async () => assert.deepEqual(errors, []));
  await mkdir(logs, { recursive: true });
  await page.screenshot({ path: join(logs, "main-window.png") });

  const toasts = await browser.newPage({ viewport: { width: 480, height: 300 } });
  const toastErrors = [];
  toasts.on("pageerror", (e) => toastErrors.push(String(e)));
  await toasts.goto(address + "#toasts");
  await check("the toasts window boots without a frame and announces itself", async () => {
    await toasts.waitForFunction(() => !document.getElementById("boot"), null, { timeout: 3000 });
    const seen = await toasts.evaluate(() => ({
      cls: document.documentElement.className,
      bg: getComputedStyle(document.body).backgroundColor,
      emitted: window.__fake.emitted,
    }));
    assert.equal(seen.cls, "toastwin");
    assert.equal(seen.bg, "rgba(0, 0, 0, 0)");
    assert.deepEqual(seen.emitted, [{ label: "main", event: "tarn://toasts-ready", payload: null }]);
    await toasts.evaluate(() => window.__fake.fire("tarn://toasts", { note: "Saved «Budget»", undo: null, update: null, knock: null }));
    assert.equal(await toasts.textContent(".toast"), "Saved «Budget»");
    assert.deepEqual(toastErrors, []);
  });
} finally {
  await browser.close();
  server.close();
  await rm(site, { recursive: true, force: true });
}
console.log(`browser: ${checks - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
