// Writes the page kit's copy of the design tokens from styles/tokens.ts.
// Run after changing the tokens: npm run tokens
import { loadTs } from "./load-ts.mjs";
import { writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const mod = await loadTs(join(root, "styles", "tokens.ts"));
await writeFile(join(root, "_kit", "tokens.css"), mod.tokensCss());
