// Loads a TypeScript module of the front end into a build script, bundled
// by esbuild first (Node runs no TypeScript of its own here).
import { build } from "esbuild";

export async function loadTs(path) {
  const out = await build({ entryPoints: [path], bundle: true, format: "esm", write: false, logLevel: "warning" });
  return import("data:text/javascript;base64," + Buffer.from(out.outputFiles[0].text).toString("base64"));
}
