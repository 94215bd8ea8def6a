// The one source of the design tokens. The app's style sheet and the page
// kit's "/_kit/tokens.css" are both generated from it (scripts/tokens.mjs),
// so department pages and the window paint with the same values.

type Tone = readonly [fill: string, shade: string, text: string, wash: string, ring: string];
type Pair = { light: Tone; dark: Tone };

const roles = ["fill", "shade", "text", "wash", "ring"] as const;

export const neutrals: Record<string, readonly [light: string, dark: string]> = {
  ground: ["#EAECEF", "#151515"],
  surface: ["#FFFFFF", "#20201F"],
  raised: ["#F4F5F7", "#262624"],
  sunken: ["#E2E5EA", "#0B0B0B"],
  ink: ["#191C22", "#F9F9F7"],
  "ink-soft": ["#33383F", "#C3C2B7"],
  muted: ["#626C7A", "#97958D"],
  faint: ["#8B94A1", "#77756D"],
  line: ["#DCE0E6", "#2C2C2A"],
  "line-strong": ["#C6CCD4", "#3C3B38"],
};

export const hues: Record<string, Pair> = {
  chief: { light: ["#D19233", "#A96D1D", "#9A6A23", "#FAF4EB", "#EACEA3"], dark: ["#D59B44", "#926521", "#D19233", "#393022", "#705328"] },
  finance: { light: ["#8CBF3F", "#6B9A28", "#5C7E29", "#F4F9EC", "#CBE2A9"], dark: ["#95C54E", "#5F822B", "#8CBF3F", "#2F3623", "#51682D"] },
  adviser: { light: ["#849AB0", "#64798E", "#5F7993", "#F3F5F7", "#C8D2DB"], dark: ["#90A4B8", "#59718A", "#849AB0", "#2E3133", "#4D5760"] },
  creative: { light: ["#E0699A", "#B94A78", "#D63678", "#FCF0F5", "#F1BCD2"], dark: ["#E37AA5", "#CD2A6D", "#E0699A", "#3B2A30", "#764156"] },
  engineer: { light: ["#D9483F", "#B12F28", "#D63C32", "#FBEDEC", "#EEADA9"], dark: ["#DC5850", "#A62921", "#DE6059", "#3A2623", "#73322D"] },
  projects: { light: ["#56B4E0", "#3A8CB8", "#1F7CA7", "#EEF8FC", "#B3DDF1"], dark: ["#67BCE3", "#238FC1", "#56B4E0", "#28353A", "#386376"] },
  schedule: { light: ["#E3C185", "#BC9A5E", "#986D23", "#FCF9F3", "#F2E3C8"], dark: ["#E4C48B", "#D49F43", "#E3C185", "#3B372D", "#78684D"] },
  deputy: { light: ["#7FA88E", "#5E8770", "#567F65", "#F2F6F4", "#C5D8CC"], dark: ["#8BB099", "#567F65", "#7FA88E", "#2D332F", "#4B5D51"] },
};

export const semantic: Record<string, Pair> = {
  good: { light: ["#2E9E6B", "#206F4B", "#27865B", "#EAF5F0", "#A1D3BC"], dark: ["#33AE76", "#1C5F40", "#2E9E6B", "#22322A", "#265941"] },
  warn: { light: ["#D2892A", "#9F6820", "#9F6820", "#FBF3EA", "#EBCA9F"], dark: ["#D79339", "#8E5D1C", "#D2892A", "#392F21", "#704F24"] },
  crit: { light: ["#D64A45", "#B62D28", "#D4423D", "#FBEDEC", "#EDAEAB"], dark: ["#DA5A56", "#A52924", "#DC625E", "#392624", "#723330"] },
  info: { light: ["#4A86C8", "#3268A3", "#3977BB", "#EDF3FA", "#AEC9E6"], dark: ["#5A90CD", "#2D5E94", "#528BCA", "#262E37", "#334E6B"] },
};

const spacing = [2, 4, 6, 8, 12, 16, 20, 24, 32, 40, 56, 72];
const radii = { xs: 4, sm: 6, md: 9, lg: 14, xl: 20, pill: 999 };
const type: Record<string, readonly [size: number, leading: number]> = {
  micro: [11, 1.4], xs: [12, 1.45], sm: [13, 1.5], base: [14, 1.6], md: [16, 1.6], lg: [19, 1.4], xl: [24, 1.25],
  "2xl": [32, 1.12], "3xl": [44, 1.03],
};
const shadows = {
  light: [
    "0 1px 2px rgba(20,25,35,.04), 0 8px 24px -12px rgba(20,25,35,.14)",
    "0 2px 6px rgba(20,25,35,.06), 0 20px 44px -18px rgba(20,25,35,.24)",
    "0 4px 12px rgba(20,25,35,.08), 0 32px 64px -24px rgba(20,25,35,.30)",
  ],
  dark: [
    "0 1px 2px rgba(0,0,0,.30), 0 10px 30px -14px rgba(0,0,0,.60)",
    "0 2px 6px rgba(0,0,0,.35), 0 22px 50px -20px rgba(0,0,0,.70)",
    "0 4px 12px rgba(0,0,0,.40), 0 34px 70px -26px rgba(0,0,0,.78)",
  ],
};
const durations = { fast: 120, base: 180, slow: 320, enter: 260 };

export const fontSans =
  'Onest, system-ui, -apple-system, "Segoe UI", Roboto, Ubuntu, Cantarell, "Noto Sans", "Helvetica Neue", Arial, sans-serif';
export const fontMono =
  '"Tarn Digits", "Cascadia Mono", ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, "Liberation Mono", monospace';

/** The four files of the variable Onest face, by Unicode range: the package's file and the asset it ships as. */
export const onestFiles = [
  {
    from: "onest-latin-wght-normal.woff2",
    asset: "/assets/onest-latin-Dun_Rd-l.woff2",
    range: "U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD",
  },
  {
    from: "onest-latin-ext-wght-normal.woff2",
    asset: "/assets/onest-latin-ext-QAhDxQuo.woff2",
    range: "U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF",
  },
  {
    from: "onest-cyrillic-wght-normal.woff2",
    asset: "/assets/onest-cyr-DayYxulF.woff2",
    range: "U+0301,U+0400-045F,U+0490-0491,U+04B0-04B1,U+2116",
  },
  {
    from: "onest-cyrillic-ext-wght-normal.woff2",
    asset: "/assets/onest-cyr-ext-DOFToQv1.woff2",
    range: "U+0460-052F,U+1C80-1C8A,U+20B4,U+2DE0-2DFF,U+A640-A69F,U+FE2E-FE2F",
  },
] as const;

const block = (selector: string, vars: [string, string][]) =>
  `${selector} {\n${vars.map(([k, v]) => `  ${k}: ${v};`).join("\n")}\n}`;

function toneVars(prefix: string, table: Record<string, Pair>, theme: "light" | "dark"): [string, string][] {
  return Object.entries(table).flatMap(([name, pair]) => roles.map((r, i): [string, string] => [`--${prefix}-${name}-${r}`, pair[theme][i]]));
}

function themeVars(theme: "light" | "dark"): [string, string][] {
  const i = theme === "light" ? 0 : 1;
  return [
    ...Object.entries(neutrals).map(([k, v]): [string, string] => [`--n-${k}`, v[i]]),
    ...toneVars("dept", hues, theme),
    ...toneVars("sem", semantic, theme),
    ...shadows[theme].map((s, j): [string, string] => [`--shadow-${j + 1}`, s]),
  ];
}

function roomVars(hue: string): [string, string][] {
  return [
    ["--room", `var(--dept-${hue}-fill)`],
    ["--roomt", `var(--dept-${hue}-text)`],
    ["--roomw", `var(--dept-${hue}-wash)`],
    ["--roomr", `var(--dept-${hue}-ring)`],
    ["--cl-shade", `var(--dept-${hue}-shade)`],
  ];
}

/** The shared tokens: the same text for the app and for department pages. */
export function tokensCss(): string {
  const fixed: [string, string][] = [
    ...spacing.map((px, i): [string, string] => [`--space-${i + 1}`, `${px}px`]),
    ...Object.entries(radii).map(([k, px]): [string, string] => [`--radius-${k}`, `${px}px`]),
    ["--font-sans", fontSans],
    ["--font-mono", fontMono],
    ...Object.entries(type).flatMap(([k, [size, leading]]): [string, string][] => [
      [`--text-${k}`, `${size}px`],
      [`--leading-${k}`, String(leading)],
    ]),
    ["--ease", "cubic-bezier(.2,.7,.3,1)"],
    ["--ease-out", "cubic-bezier(.16,1,.3,1)"],
    ["--ease-spring", "cubic-bezier(.34,1.45,.55,1)"],
    ...Object.entries(durations).map(([k, ms]): [string, string] => [`--dur-${k}`, `${ms}ms`]),
    ["--measure", "68ch"],
    ["--rail-left", "232px"],
    ["--rail-right", "344px"],
    ...roomVars("chief"),
    ["--cl-fill", "var(--room)"],
    ["--cl-line", "#15121A"],
  ];
  const dark = themeVars("dark");
  return [
    "/* Generated from styles/tokens.ts — edit there. */",
    "@font-face {\n  font-family: \"Tarn Digits\";\n  src: local(\"Lucida Console\");\n  unicode-range: U+0030-0039;\n}",
    ...onestFiles.map(
      (f) =>
        `@font-face {\n  font-family: Onest;\n  font-style: normal;\n  font-weight: 100 900;\n  font-display: swap;\n  src: url("${f.asset}") format("woff2");\n  unicode-range: ${f.range};\n}`,
    ),
    block(":root", [...themeVars("light"), ...fixed]),
    block(':root[data-theme="dark"]', dark).replace(":root[data-theme=\"dark\"] {", ':root[data-theme="dark"] {\n  color-scheme: dark;'),
    "@media (prefers-color-scheme: dark) {\n" + block(':root:not([data-theme="light"])', dark) + "\n}",
    ...Object.keys(hues).map((h) => block(`:root[data-room="${h}"]`, roomVars(h))),
    "@media (prefers-reduced-motion: reduce) {\n" +
      block(":root", Object.keys(durations).map((k): [string, string] => [`--dur-${k}`, "0ms"])) +
      "\n  *, *::before, *::after { animation-iteration-count: 1 !important; transition-duration: 0ms !important; }\n}",
    "",
  ].join("\n\n");
}

/** The app's own constants and page-wide base styles, on top of the shared tokens. */
export function appCss(): string {
  return [
    block(":root", [
      ["--tbar", "32px"],
      ["--tbtns", "138px"],
      ["--brand-mini", "44px"],
      ["--hair", "0.5px"],
    ]),
    block(':root[data-shell="web"]', [["--tbtns", "0px"]]),
    "*, *::before, *::after { box-sizing: border-box; }",
    "html, body, #root { margin: 0; height: 100%; }",
    `body {
  color: var(--n-ink);
  font-family: var(--font-sans);
  font-size: var(--text-base);
  line-height: var(--leading-base);
  font-variant-numeric: tabular-nums;
  -webkit-font-smoothing: antialiased;
  background:
    radial-gradient(1100px 720px at 12% -8%, color-mix(in srgb, var(--room) 7%, transparent), transparent 62%),
    radial-gradient(900px 640px at 106% 110%, color-mix(in srgb, var(--room) 4%, transparent), transparent 58%),
    var(--n-ground);
}`,
    "button { font: inherit; }",
    "::-webkit-scrollbar { width: 8px; height: 8px; }",
    "::-webkit-scrollbar-track { background: transparent; }",
    "::-webkit-scrollbar-thumb { background: var(--n-line-strong); border: 2px solid transparent; border-radius: var(--radius-pill); background-clip: padding-box; }",
    "::-webkit-scrollbar-thumb:hover { background-color: var(--n-faint); }",
    ".mono { font-family: var(--font-mono); }",
    ".label { font-family: var(--font-mono); font-size: 10px; text-transform: uppercase; letter-spacing: 0.08em; color: var(--n-faint); }",
    "",
  ].join("\n\n");
}
