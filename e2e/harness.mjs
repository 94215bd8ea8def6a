// What the end-to-end tests share: a scratch home for the app, checks that
// count, waiting, and finding the app's own processes.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// A fresh scratch folder and the environment that points the app into it.
export function scratchEnv(prefix, extra = {}) {
  const scratch = mkdtempSync(join(tmpdir(), prefix));
  const env = {
    ...process.env,
    APPDATA: join(scratch, "data"),
    XDG_RUNTIME_DIR: join(scratch, "run"),
    HOME: join(scratch, "home"),
    TARN_POLKIT_ACTIONS: join(scratch, "polkit-actions"),
    ...extra,
  };
  for (const d of [env.APPDATA, env.XDG_RUNTIME_DIR, env.HOME]) mkdirSync(d, { recursive: true, mode: 0o700 });
  return { scratch, env };
}

let passed = 0, failed = 0;
export const check = (what, ok, detail = "") => {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? "ok" : "FAIL"}: ${what}${ok || !detail ? "" : " — " + detail}`);
};
// Prints the closing count and ends the process with its verdict.
export function finish() {
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Polls fn (plain or async) until it gives a value; a throw counts as none.
export async function until(fn, ms, step = 100) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await Promise.resolve().then(fn).catch(() => undefined);
    if (v) return v;
    if (Date.now() > end) return undefined;
    await sleep(step);
  }
}

// Every process started with this app data folder, found by its environment.
export function ourPids(env) {
  const out = [];
  for (const p of readdirSync("/proc")) {
    if (!/^\d+$/.test(p)) continue;
    try {
      if (readFileSync(`/proc/${p}/environ`, "latin1").split("\0").includes(`APPDATA=${env.APPDATA}`)) out.push(+p);
    } catch {}
  }
  return out;
}

// Kills whatever of ours still runs and removes the scratch folder.
export function cleanUp(env, scratch) {
  for (const pid of ourPids(env)) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
  }
  rmSync(scratch, { recursive: true, force: true });
}
