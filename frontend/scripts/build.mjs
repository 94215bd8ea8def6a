// Bundles the front end into dist/ (or the folder after --out): the document
// with the names of its hashed bundle and style sheet, the web manifest and
// the icons. The native build embeds that folder as the asset table.
import { build } from "esbuild";
import { copyFile, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { basename, dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { writeIcons } from "./icons.mjs";
import { loadTs } from "./load-ts.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const at = process.argv.indexOf("--out");
const out = at > 0 ? process.argv[at + 1] : join(root, "dist");

await rm(out, { recursive: true, force: true });
await mkdir(join(out, "assets"), { recursive: true });
const result = await build({
  entryPoints: { index: join(root, "app", "main.tsx") },
  bundle: true,
  format: "esm",
  target: "es2022",
  minify: true,
  sourcemap: false,
  outdir: out,
  entryNames: "assets/[name]-[hash]",
  assetNames: "assets/[name]-[hash]",
  jsx: "automatic",
  define: { "process.env.NODE_ENV": '"production"' },
  metafile: true,
  logLevel: "warning",
});

const outputs = Object.keys(result.metafile.outputs).map((p) => "/" + relative(out, p));
const bundle = outputs.find((p) => /^\/assets\/index-[^/]+\.js$/.test(p));
let styles = outputs.find((p) => /^\/assets\/index-[^/]+\.css$/.test(p));
if (!bundle || !styles) throw new Error("the bundle or its style sheet is missing: " + outputs.join(", "));

const page = (await readFile(join(root, "app", "index.html"), "utf8"))
  .replace("{{bundle}}", bundle)
  .replace("{{styles}}", styles);
if (page.includes("{{")) throw new Error("index.html names an asset the build does not make");
await writeFile(join(out, "index.html"), page);

// The typeface, under the names the design tokens give its files.
const { onestFiles } = await loadTs(join(root, "styles", "tokens.ts"));
const fonts = join(root, "node_modules", "@fontsource-variable", "onest", "files");
for (const f of onestFiles) await copyFile(join(fonts, f.from), join(out, f.asset));

const manifest = {
  name: "Tarn",
  short_name: "Tarn",
  description: "Your personal HQ: departments with their own models and memory.",
  start_url: "./",
  scope: "./",
  display: "browser",
  background_color: "#151515",
  theme_color: "#151515",
  icons: [
    { src: "icons/icon-192.png", sizes: "192x192", type: "image/png" },
    { src: "icons/icon-512.png", sizes: "512x512", type: "image/png" },
    { src: "icons/icon-maskable-512.png", sizes: "512x512", type: "image/png", purpose: "maskable" },
  ],
};
await writeFile(join(out, "manifest.json"), JSON.stringify(manifest, null, 2) + "\n");
await writeIcons(join(out, "icons"));
console.log(`front end built into ${basename(out)}: ${bundle}, ${styles}`);
