// Writes the page kit's copy of the design tokens from styles/tokens.ts.
// Run after changing the tokens: npm run tokens
import { build } from "esbuild";
import { writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const out = await build({
  entryPoints: [join(root, "styles", "tokens.ts")],
  bundle: true,
  format: "esm",
  write: false,
  logLevel: "warning",
});
const mod = await import("data:text/javascript;base64," + Buffer.from(out.outputFiles[0].text).toString("base64"));
await writeFile(join(root, "_kit", "tokens.css"), mod.tokensCss());
