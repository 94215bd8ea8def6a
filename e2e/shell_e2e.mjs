// The real app under Xvfb, driven through WebKitWebDriver: the boot screen
// gives way to a real command's answer, the command channel refuses what it
// must, page notifications reach a notification server, dropped files reach
// the page, a second start hands over, a web link goes to the default
// browser, and Quit from the tray ends the app.
//   xvfb-run -a node e2e/shell_e2e.mjs build/tarn [build/testing/tarn-fake-notifyd]
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import { createServer } from "node:net";
import { dirname, join, resolve } from "node:path";
import { check, cleanUp, finish, ourPids, scratchEnv, sleep, until } from "./harness.mjs";

const tarn = resolve(process.argv[2] ?? "build/tarn");
const logs = process.env.TARN_CI_LOGS || join(dirname(tarn), "e2e-logs");
mkdirSync(logs, { recursive: true });
const { scratch, env } = scratchEnv("tarn-e2e-", { TARN_TEST_AUTOMATION: "1" });
const children = [];
const freePort = () =>
  new Promise((ok) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });

const ours = () => ourPids(env);

// Without a display the build of the application fails, and panic.log says so.
{
  const noDisplay = { ...env };
  delete noDisplay.DISPLAY;
  delete noDisplay.WAYLAND_DISPLAY;
  const lone = spawn(tarn, [], { env: noDisplay, stdio: "ignore" });
  children.push(lone);
  const code = await Promise.race([new Promise((r) => lone.on("exit", r)), sleep(8000).then(() => "timeout")]);
  const log = existsSync(join(env.APPDATA, "Tarn", "panic.log"))
    ? readFileSync(join(env.APPDATA, "Tarn", "panic.log"), "utf8") : "";
  check("a failed build ends the process with a panic line", code === 101 &&
    /^\d+\t[^\t]*\tmain\t[^\t]+:\d+\tcould not start Tarn: /.test(log), `${code} ${JSON.stringify(log)}`);
}

// A private session bus with a fake notification server, which prints each
// toast it is given and clicks the ones that can be clicked.
const toasts = [];
const lines = (stream, fn) => {
  let buf = "";
  stream.on("data", (d) => {
    buf += d;
    for (let i; (i = buf.indexOf("\n")) >= 0; buf = buf.slice(i + 1)) fn(buf.slice(0, i));
  });
};
{
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  children.push(bus);
  env.DBUS_SESSION_BUS_ADDRESS = await new Promise((ok) => lines(bus.stdout, ok));
  const notifyd = resolve(process.argv[3] ?? join(dirname(tarn), "testing", "tarn-fake-notifyd"));
  const fake = spawn(notifyd, [], { env: { ...env, APPDATA: undefined }, stdio: ["ignore", "pipe", "inherit"] });
  children.push(fake);
  lines(fake.stdout, (l) => toasts.push(JSON.parse(l)));
  check("the fake notification server is up", await until(async () => toasts.some((t) => t.ready), 5000));
}

const port = await freePort();
// The desktop's default browser: a script that writes down each link it gets.
const browsed = join(scratch, "browsed");
{
  const apps = join(env.HOME, ".local", "share", "applications");
  mkdirSync(apps, { recursive: true });
  mkdirSync(join(env.HOME, ".config"), { recursive: true });
  writeFileSync(join(scratch, "browser"), `#!/bin/sh\necho "$1" >> '${browsed}'\n`, { mode: 0o755 });
  writeFileSync(join(apps, "fake-browser.desktop"), "[Desktop Entry]\nType=Application\nName=Fake\n" +
    `Exec=${join(scratch, "browser")} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
  writeFileSync(join(env.HOME, ".config", "mimeapps.list"), "[Default Applications]\n" +
    "x-scheme-handler/https=fake-browser.desktop\nx-scheme-handler/http=fake-browser.desktop\n");
  env.XDG_DATA_HOME = join(env.HOME, ".local", "share");
  env.XDG_CONFIG_HOME = join(env.HOME, ".config");
}

const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
children.push(driver);
let driverLog = "";
driver.stderr.on("data", (d) => (driverLog += d));
const base = `http://127.0.0.1:${port}`;
async function wd(method, path, body) {
  const r = await fetch(base + path, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const j = await r.json();
  if (j.value && j.value.error) throw new Error(`${j.value.error}: ${j.value.message}`);
  return j.value;
}

let session;
try {
  await until(() => fetch(base + "/status").then((r) => r.ok), 5000);
  const s = await wd("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: tarn, args: [] } } },
  });
  session = s.sessionId;
  const S = `/session/${session}`;
  const run = (script, args = []) => wd("POST", `${S}/execute/sync`, { script, args });
  const call = (body, args = []) =>
    wd("POST", `${S}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => { ${body} }).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));`,
      args,
    });

  const mainWindow = await wd("GET", `${S}/window`);

  // The boot screen gives way to the main window once the settings are read.
  const shown = await until(
    () => run(`const root = document.getElementById("root");
      return root && root.children.length && !document.getElementById("boot")
        ? { shell: document.documentElement.dataset.shell, font: getComputedStyle(document.body).fontFamily }
        : null;`),
    15000,
  );
  check("the main window boots in desktop mode", shown && shown.shell === "desktop", JSON.stringify(shown));
  check("the design system's typeface applies", shown && /Onest/.test(shown.font), JSON.stringify(shown));
  const config = await call(`return window.__TARN_INTERNALS__.invoke("load_config");`);
  check("load_config answers through the channel", "ok" in config, JSON.stringify(config));
  check("the window is labelled main", (await run("return window.__TARN_INTERNALS__.label")) === "main");

  const unknown = await call(`return window.__TARN_INTERNALS__.invoke("no_such_command", {});`);
  check("an unknown command is refused", unknown.err === "Command no_such_command not found", JSON.stringify(unknown));
  const hide = await call(`return window.__TARN_INTERNALS__.shell("window.hide");`);
  check("an operation the capability lacks is refused", /window\.hide not allowed/.test(hide.err ?? ""), JSON.stringify(hide));
  const version = await call(`return window.__TARN_INTERNALS__.shell("app.version");`);
  check("the version comes from the configuration", /^\d+\.\d+\.\d+$/.test(version.ok ?? ""), JSON.stringify(version));
  const noSecret = await call(`return window.webkit.messageHandlers.tarn.postMessage({ k: "invoke", command: "load_config" });`);
  check("a message without the secret is refused", noSecret.ok && noSecret.ok.ok === false, JSON.stringify(noSecret));

  const inline = await run(`const s = document.createElement("script"); s.textContent = "window.__inline = 1";
    document.head.appendChild(s); return window.__inline === undefined;`);
  check("the security policy blocks an inline script without its nonce", inline === true);

  const beats = await call(`return new Promise((done) => {
    let n = 0;
    window.__TARN_INTERNALS__.listen("tarn://beat", () => n++).then((id) =>
      setTimeout(() => { window.__TARN_INTERNALS__.unlisten("tarn://beat", id); done(n); }, 2300));
  });`);
  check("the heartbeat reaches the page", beats.ok >= 1, JSON.stringify(beats));

  // A page notification becomes a toast of the server, and its click reaches the page.
  check("the front end may show notifications", (await run("return Notification.permission")) === "granted");
  const clicked = await call(`return new Promise((done) => {
    const n = new Notification("Tarn test", { body: "<b>5 & 6</b>" });
    n.onclick = () => done("clicked");
    setTimeout(() => done("no click"), 5000);
  });`);
  const toast = toasts.find((t) => t.summary === "Tarn test");
  check("a page notification reaches the notification server", toast && toast.app === "Tarn" &&
    toast.body === "&lt;b&gt;5 &amp; 6&lt;/b&gt;" && toast.actions.includes("default"), JSON.stringify(toasts));
  check("a click on the toast reaches the page", clicked.ok === "clicked", JSON.stringify(clicked));

  // Files dropped on a view reach the page that posts the drop message, by its nonce.
  const dropped = await call(`return (async () => {
    const I = window.__TARN_INTERNALS__;
    const got = [];
    const id = await I.listen("tarn://drop", (p) => got.push(p));
    await I.shell("test.drop", { uris: "file:///tmp/a%20b.txt\\r\\nhttps://x.test/y\\r\\nfile:///tmp/c\\r\\n" });
    await I.postMessage("tarn-drop:k1-abc");
    await I.postMessage("tarn-drop:k2");
    await I.postMessage("tarn-drop:bad_nonce");
    await I.postMessage("hello");
    await new Promise((r) => setTimeout(r, 300));
    await I.unlisten("tarn://drop", id);
    return got;
  })();`);
  const drops = (dropped.ok ?? []).map((d) => [d.label, d.nonce, d.paths]);
  check("a drop message gets the dropped files, once", JSON.stringify(drops) === JSON.stringify([
    ["main", "k1-abc", ["/tmp/a b.txt", "/tmp/c"]], ["main", "k2", []]]), JSON.stringify(dropped));
  const dropTrail = await call(`return window.__TARN_INTERNALS__.shell("test.probe");`);
  check("a drop leaves its line in the log trail", dropTrail.ok &&
    dropTrail.ok.trail.some((l) => l.endsWith(" · main drop 2 path(s)")), JSON.stringify(dropTrail));

  // A person's drag of two files from another program onto the window.
  {
    const files = [join(scratch, "a.txt"), join(scratch, "b c.md")];
    for (const f of files) writeFileSync(f, "x");
    const at = await call(`const I = window.__TARN_INTERNALS__;
      window.__drops = [];
      await I.listen("tarn://drop", (p) => window.__drops.push(p));
      document.addEventListener("dragover", (e) => e.preventDefault(), true);
      document.addEventListener("drop", (e) => {
        e.preventDefault();
        // WebKitGTK hands the page the drop's address list, not file objects.
        if (e.dataTransfer.types.includes("text/uri-list")) I.postMessage("tarn-drop:real-1");
      }, true);
      return [Math.round(window.screenX + window.innerWidth / 2), Math.round(window.screenY + window.innerHeight / 2)];`
      .replace(/^/, "return (async () => {").concat("})();"));
    const dragger = resolve(process.argv[4] ?? join(dirname(tarn), "testing", "tarn-fake-dragger"));
    const drag = spawn(dragger, [String(at.ok[0]), String(at.ok[1]), ...files.map((f) => "file://" + encodeURI(f))],
      { env: { ...env, APPDATA: undefined }, stdio: ["ignore", "ignore", "inherit"] });
    children.push(drag);
    const dragged = await Promise.race([new Promise((r) => drag.on("exit", r)), sleep(15000).then(() => "timeout")]);
    const real = await until(async () => {
      const d = await run("return window.__drops");
      return d && d.length ? d : null;
    }, 5000);
    check("files dragged onto the window reach the page with their paths", dragged === 0 && real &&
      real.length === 1 && real[0].nonce === "real-1" && real[0].label === "main" &&
      JSON.stringify(real[0].paths) === JSON.stringify(files), JSON.stringify({ dragged, at, real }));
  }

  // A frame of another origin sees the channel's handler but not the secret.
  await run(`const f = document.createElement("iframe"); f.id = "probe"; f.src = "tarn-page://dept/page.html";
    document.body.appendChild(f);`);
  await sleep(500);
  const frame = await run(`return document.getElementById("probe")`);
  await wd("POST", `${S}/frame`, { id: frame });
  const inFrame = await call(`
    if (window.__TARN_INTERNALS__) return "internals leaked";
    return window.webkit.messageHandlers.tarn.postMessage({ k: "invoke", command: "load_config", s: "guess" });`);
  check("a call from a frame is refused", inFrame.ok && inFrame.ok.ok === false &&
    /closed/.test(inFrame.ok.error), JSON.stringify(inFrame));
  await wd("POST", `${S}/frame/parent`, {});
  // Nor may it show notifications: only the front end's own origin is granted them.
  await wd("POST", `${S}/frame`, { id: frame });
  const frameNote = await call(`return Notification.requestPermission().then((p) => {
    new Notification("from a frame");
    return [Notification.permission, p];
  });`);
  await wd("POST", `${S}/frame/parent`, {});
  await sleep(300);
  check("a frame of another origin may not show notifications", frameNote.ok && !frameNote.ok.includes("granted") &&
    !toasts.some((t) => t.summary === "from a frame"), JSON.stringify(frameNote));

  // A top-level page of another origin gets no internals and no answer.
  await wd("POST", `${S}/url`, { url: "tarn-page://dept/other.html" });
  const other = await call(`
    if (window.__TARN_INTERNALS__) return "internals leaked";
    return window.webkit.messageHandlers.tarn.postMessage({ k: "invoke", command: "load_config", s: "" });`);
  check("a page of another origin is refused", other.ok && other.ok.ok === false, JSON.stringify(other));
  await wd("POST", `${S}/url`, { url: "tarn://localhost/index.html" });
  await until(() => run(`return !!document.getElementById("root").children.length && !document.getElementById("boot")`), 10000);

  // A second start hands its arguments over and ends.
  const second = spawn(tarn, ["hello"], { env, stdio: "ignore" });
  children.push(second);
  const code = await Promise.race([new Promise((r) => second.on("exit", r)), sleep(8000).then(() => "timeout")]);
  check("a second start exits at once", code === 0, String(code));
  const probe = await until(async () => {
    const p = await call(`return window.__TARN_INTERNALS__.shell("test.probe");`);
    return p.ok && p.ok.trail.some((l) => l.includes("second start handed over 1 argument")) ? p.ok : null;
  }, 5000);
  check("the running app got the hand-over and showed its window", probe && /visible=true/.test(probe.lastShow),
    JSON.stringify(probe));

  // Pop-out chat windows: "chats-" and up to three digits, nothing else.
  const opened = await run(`return [!!window.open("about:blank#chats-12"), !!window.open("about:blank#chats-1234"),
    !!window.open("about:blank#chats-12")];`);
  const windows = await until(async () => {
    const p = await call(`return window.__TARN_INTERNALS__.shell("test.probe");`);
    return p.ok && p.ok.windows.includes("chats-12") ? p.ok.windows : null;
  }, 3000);
  check("a page opens a pop-out chat window by its fragment", opened[0] && !opened[1] && !opened[2] &&
    JSON.stringify(windows) === JSON.stringify(["chats-12", "main"]), JSON.stringify({ opened, windows }));
  await wd("POST", `${S}/window`, { handle: mainWindow });

  // A web link asked for in a new window opens in the browser, not in a window of ours.
  const link = await run(`return !!window.open("https://x.test/from-page");`);
  const browsedLinks = await until(() => existsSync(browsed) ? readFileSync(browsed, "utf8") : null, 5000);
  check("a web link in a new window goes to the default browser", link === false &&
    browsedLinks === "https://x.test/from-page\n", JSON.stringify({ link, browsedLinks }));

  // The main window's scripts post for a drop on their pop-out; the drop keeps its window's label.
  const popDrop = await call(`return (async () => {
    const I = window.__TARN_INTERNALS__;
    const got = [];
    const id = await I.listen("tarn://drop", (p) => got.push(p));
    await I.shell("test.drop", { label: "chats-12", uris: "file:///tmp/p.txt" });
    await I.postMessage("tarn-drop:pop");
    await new Promise((r) => setTimeout(r, 300));
    await I.unlisten("tarn://drop", id);
    return got.map((d) => [d.label, d.nonce, d.paths]);
  })();`);
  check("a drop on a pop-out window is labelled by it", JSON.stringify(popDrop.ok) ===
    JSON.stringify([["chats-12", "pop", ["/tmp/p.txt"]]]), JSON.stringify(popDrop));

  const png = await wd("GET", `${S}/screenshot`);
  writeFileSync(join(logs, "main-window.png"), Buffer.from(png, "base64"));

  // Quit from the tray menu tells the front end, which acknowledges and ends
  // the app at once, well before the back end's 5-second watchdog would.
  const t0 = Date.now();
  await call(`window.__TARN_INTERNALS__.shell("test.tray", { id: "quit" }); return true;`).catch(() => undefined);
  const sock = join(env.XDG_RUNTIME_DIR, `tarn-${process.getuid()}.sock`);
  const gone = await until(async () => ours().filter((p) => p !== driver.pid).length === 0 && !existsSync(sock), 9000, 200);
  check("Quit in the tray menu ends the app through the front end", gone && Date.now() - t0 < 4500,
    `${Date.now() - t0} ms`);
  const closedPath = join(env.APPDATA, "Tarn", "closed.json");
  const closed = existsSync(closedPath) ? readFileSync(closedPath, "utf8") : "";
  check("the end of the loop leaves the close record", /^\{"at":\d+,"why":"exit"\}$/.test(closed), closed);
} catch (e) {
  check("the run went through", false, e.stack + "\n" + driverLog.slice(-2000));
} finally {
  if (session) await wd("DELETE", `/session/${session}`).catch(() => {});
  for (const c of children) if (c.exitCode === null) c.kill("SIGKILL");
  cleanUp(env, scratch);
}
finish();
