// The real app under Xvfb and its crash witness: a crash is recorded and the
// app comes back through the door, the next start writes the runs.log line,
// and a kill from outside is recorded without a revival.
//   xvfb-run -a node e2e/lifecycle_e2e.mjs build/tarn
import { spawn } from "node:child_process";
import { readdirSync, readFileSync, readlinkSync } from "node:fs";
import { join, resolve } from "node:path";
import { check, cleanUp, finish, ourPids, scratchEnv, sleep, until } from "./harness.mjs";

const tarn = resolve(process.argv[2] ?? "build/tarn");
const { scratch, env } = scratchEnv("tarn-life-");
env.XDG_DATA_HOME = join(scratch, "share");
delete env.TARN_LAUNCHER;
delete env.TARN_CHILD;
delete env.LOCALAPPDATA;
const data = join(env.APPDATA, "Tarn");
const ours = () => ourPids(env);
const json = (name) => JSON.parse(readFileSync(join(data, name), "utf8"));
const cmdline = (pid) => { try { return readFileSync(`/proc/${pid}/cmdline`, "latin1").split("\0"); } catch { return []; } };
// The witness once it watches the process (holds its pidfd).
const watching = (p) => { try { return readdirSync(`/proc/${p}/fd`).some((f) => readlinkSync(`/proc/${p}/fd/${f}`) === "anon_inode:[pidfd]"); } catch { return false; } };
const witnessOf = (pid) => ours().find((p) => { const c = cmdline(p); return c[1] === "--tarn-witness" && c[2] === String(pid) && watching(p); });
// The app's pid once its run record and its witness are in place.
const appUp = (notPid, ms = 15000) => until(() => {
  const run = json("run.json");
  return run.pid !== notPid && witnessOf(run.pid) ? run.pid : undefined;
}, ms);

try {
  const app = spawn(tarn, [], { env, stdio: "ignore" });
  const first = await appUp(0);
  check("the app writes its run record and starts its witness", first === app.pid, String(first));
  const run = json("run.json");
  check("the run record is fresh", run.ver.length > 0 && run.alive === run.start && !run.shown && !run.ever,
    JSON.stringify(run));

  process.kill(first, "SIGSEGV");
  const death = await until(() => { const d = json("death.json"); return d.pid === first ? d : undefined; }, 8000);
  check("a crash is recorded and revived", death && death.code === 3221225477 && death.revived === true &&
    Array.isArray(death.suspects), JSON.stringify(death));
  check("the revival is counted", json("revived.json").length === 1);

  const second = await appUp(first, 30000);
  check("the witness starts the app again through the door after 15 s", second && second !== first &&
    Date.now() - death.at >= 14000, String(second));
  const line = readFileSync(join(data, "runs.log"), "utf8").trim().split("\n").pop();
  check("the next start tells how the crashed run ended", line.includes(`(pid ${first}) started`) &&
    line.includes("ended WITHOUT an orderly close; panic in «main» at : fatal signal SIGSEGV (11)") &&
    line.includes("witness: exit code 0xC0000005 — an access violation crash") &&
    line.endsWith(" · Tarn brought itself back"), line);

  process.kill(second, "SIGKILL");
  const killed = await until(() => { const d = json("death.json"); return d.pid === second ? d : undefined; }, 8000);
  check("a kill from outside is recorded and not revived", killed && killed.code === 1 && killed.revived === false,
    JSON.stringify(killed));
  const quiet = await until(() => ours().length === 0, 5000);
  check("nothing runs after a kill from outside", quiet, JSON.stringify(ours().map(cmdline)));
} catch (e) {
  check("the run went through", false, e.stack);
} finally {
  cleanUp(env, scratch);
}
finish();
