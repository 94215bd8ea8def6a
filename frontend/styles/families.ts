// Style families shared by several screens: the frameless windows, window
// buttons and body states, the status eye, the pixel cloud, icons and the
// icon picker, dialogs with the quit dialog, the dim button, hints and
// loading skeletons. Each screen's own family lives beside its screen.

// The film of fractal noise over the whole frame: a 160-pixel turbulence tile.
const noise =
  "data:image/svg+xml," +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="160"><filter id="n"><feTurbulence type="fractalNoise" baseFrequency="0.9" numOctaves="2" stitchTiles="stitch"/></filter><rect width="160" height="160" filter="url(#n)"/></svg>',
  );

export function familiesCss(): string {
  return `
body::before { content: ""; position: fixed; inset: 0; z-index: 1000; pointer-events: none; opacity: .02; background: url("${noise}") repeat; background-size: 160px 160px; }
.tbtns { position: fixed; top: 0; right: 0; display: flex; height: var(--tbar); z-index: 81; }
.tbtn { width: 46px; height: var(--tbar); border: 0; background: transparent; color: var(--n-ink-soft); display: grid; place-items: center; cursor: pointer; }
.tbtn svg { width: 10px; height: 10px; stroke: currentColor; stroke-width: 1.2; fill: none; }
.tbtn:hover { background: var(--n-raised); }
.tbtn.close:hover { background: var(--sem-crit-fill); color: #fff; }
.lcollapse { border: 0; background: transparent; color: var(--n-muted); cursor: pointer; transition: transform var(--dur-base) var(--ease); }
.frame.lmini .lcollapse { transform: rotate(180deg); }
.frame.lmini .brand { width: var(--brand-mini); }
.frame.lmini .brandname { display: none; }
.frame.lmini .body { grid-template-columns: 0 5px 1fr 5px var(--rail-right); }
.frame.narrow .body { grid-template-columns: var(--rail-left) 5px 1fr 0 0; }
.frame.narrow .pane { display: none; }
.frame.narrow .tabs { padding-right: var(--tbtns); }
.frame.chatwide .center { display: none; }
.frame.chatwide .body { grid-template-columns: var(--rail-left) 5px 0 0 1fr; }
.frame.chatwide .cbody { max-width: 48rem; margin: 0 auto; }
.frame.chatwide .bub.me { max-width: min(85%, 34rem); margin-left: auto; }
.vhandle { cursor: col-resize; position: relative; }
.vhandle::after { content: ""; position: absolute; inset: 0 -3px; }

html.toastwin, html.toastwin body, html.pingwin, html.pingwin body, html.ghostwin, html.ghostwin body { background: transparent; }
html.toastwin body::before, html.pingwin body::before, html.ghostwin body::before { display: none; }
.toasts { max-width: 460px; margin-left: auto; display: flex; flex-direction: column; gap: var(--space-3); padding: var(--space-4); }
.toast, .ping { background: var(--n-surface); border: 1px solid var(--n-line-strong); border-radius: var(--radius-lg); box-shadow: var(--shadow-2); padding: var(--space-5) var(--space-6); }
.pings { width: 384px; margin-left: auto; display: flex; flex-direction: column; gap: var(--space-3); padding: var(--space-4); }
.pinghead { font-weight: 620; }
.capwin { height: 100%; border: 1px solid var(--n-line-strong); background: var(--n-surface); display: flex; flex-direction: column; }
.capbar { height: var(--tbar); display: flex; align-items: center; padding: 0 var(--space-5); }
.capbody { flex: 1; padding: var(--space-5); overflow: auto; }
.gw { background: var(--n-surface); border: 1px solid var(--n-line-strong); border-radius: var(--radius-lg); box-shadow: var(--shadow-3); }

.eye { flex: none; overflow: visible; }
.eye .ering { transform-box: fill-box; transform-origin: center; }
.eye .epupil { transition: d var(--dur-slow) var(--ease); }
.eye .elid { transform-box: fill-box; transform-origin: center; transition: transform 60ms linear; }
.pxcloud { image-rendering: pixelated; }
.picon, .glyph { flex: none; vertical-align: middle; }

.iconpick { width: 360px; padding: var(--space-7); background: var(--n-surface); border: 1px solid var(--n-line-strong); border-radius: var(--radius-lg); box-shadow: var(--shadow-3); display: flex; flex-direction: column; gap: var(--space-5); }
.iconpick h3 { margin: 0; font-size: var(--text-md); }
.iconpick p { margin: 0; font-size: var(--text-sm); }
.icongrid { display: grid; grid-template-columns: repeat(8, 1fr); gap: var(--space-2); }
.icongrid button { aspect-ratio: 1; border: 1px solid transparent; border-radius: var(--radius-sm); background: transparent; color: var(--room); cursor: pointer; display: grid; place-items: center; padding: 0; }
.icongrid button:first-child { grid-column: span 2; aspect-ratio: auto; font-size: var(--text-xs); color: var(--n-muted); }
.icongrid button:hover { background: var(--n-raised); }
.icongrid button.on { border-color: var(--roomr); background: var(--roomw); }
.iconown, .iconweights { display: flex; align-items: center; gap: var(--space-4); flex-wrap: wrap; }
.iconweights button { border: 1px solid var(--n-line-strong); background: transparent; color: var(--n-ink-soft); border-radius: var(--radius-pill); padding: 0 var(--space-4); cursor: pointer; }
.iconweights button.on { color: var(--roomt); border-color: var(--roomr); }
.cfgerr { color: var(--sem-crit-text); font-size: var(--text-sm); margin: 0; }

.overlay { position: fixed; inset: 0; z-index: 90; display: grid; place-items: center; background: rgba(0,0,0,.45); }
.dlg { min-width: 360px; max-width: min(560px, calc(100vw - 32px)); padding: var(--space-8); background: var(--n-surface); border: 1px solid var(--n-line-strong); border-radius: var(--radius-xl); box-shadow: var(--shadow-3); transition: transform var(--dur-base) var(--ease), opacity var(--dur-base) var(--ease); }
.dlg h3 { margin: 0 0 var(--space-4); font-size: var(--text-lg); line-height: var(--leading-lg); }
.dlgfoot { display: flex; justify-content: flex-end; gap: var(--space-4); margin-top: var(--space-7); }
.quitdlg ul { margin: var(--space-4) 0; padding: 0; list-style: none; display: flex; flex-direction: column; gap: var(--space-2); }
.quitdlg li { color: var(--n-ink-soft); }
.quitdlg label { display: flex; align-items: center; gap: var(--space-3); color: var(--n-ink-soft); font-size: var(--text-sm); }
.quitdlg.going { opacity: .7; pointer-events: none; }
.dim { background: transparent; border: 0; color: var(--n-muted); font-size: var(--text-xs); padding: var(--space-1) var(--space-3); border-radius: var(--radius-xs); cursor: pointer; }
.dim:hover { color: var(--n-ink); background: var(--n-raised); }

[data-hint] { position: relative; }
[data-hint]:hover::after, [data-hint].tip-on::after { content: attr(data-hint); position: absolute; left: 50%; bottom: calc(100% + 6px); transform: translateX(-50%); white-space: nowrap; pointer-events: none; z-index: 95; font-size: var(--text-micro); line-height: var(--leading-micro); color: var(--n-ink); background: var(--n-raised); border: 1px solid var(--n-line-strong); border-radius: var(--radius-xs); padding: 2px var(--space-3); box-shadow: var(--shadow-1); }

.cskel, .mdskel { background: var(--n-raised); border-radius: var(--radius-sm); min-height: 12px; }
.spin { display: inline-block; }
`;
}
