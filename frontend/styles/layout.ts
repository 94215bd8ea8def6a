// Layout rules that hold across screens: the phone layout, the stage's widget
// grid and the other size containers, the window-width breakpoints, and the
// settings dialog's frame with its switches.
export function layoutCss(): string {
  return `
.stage { container-type: inline-size; }
.wgrid { display: grid; grid-template-columns: repeat(4, minmax(0, 1fr)); gap: var(--space-5); }
.wg.w2 { grid-column: span 2; }
.wg.w3 { grid-column: span 3; }
.wg.w4 { grid-column: span 4; }
@container (max-width: 759px) {
  .wgrid { grid-template-columns: repeat(3, minmax(0, 1fr)); }
  .wg.w4 { grid-column: span 3; }
}
@container (max-width: 519px) {
  .wgrid { grid-template-columns: repeat(2, minmax(0, 1fr)); }
  .wg.w3, .wg.w4 { grid-column: span 2; }
}
@container (max-width: 379px) {
  .wgrid { grid-template-columns: minmax(0, 1fr); }
  .wg.w2, .wg.w3, .wg.w4 { grid-column: span 1; }
}
.mtg { container-type: inline-size; }
@container (max-width: 719px) {
  .mtg .mtgseats { flex-direction: column; }
  .mtg .mtgbody { grid-template-columns: minmax(0, 1fr); }
}

@media (max-width: 899px) { .npage { grid-template-columns: minmax(0, 1fr); } }
@media (max-width: 679px) { .gl-grid { grid-template-columns: minmax(0, 1fr); } }
@media (max-width: 639px) { .mdig .mdrow { flex-wrap: wrap; } }
@media (max-width: 479px) { .webin, .setup { padding: var(--space-6); } }

.frame.phone { overflow: hidden; overscroll-behavior: none; touch-action: pan-y; }
.frame.phone .body { grid-template-columns: minmax(0, 1fr); padding-bottom: calc(52px + env(safe-area-inset-bottom)); }
.frame.phone .rail { position: fixed; inset: 0 auto 0 0; width: min(84%, 360px); z-index: 1; }
.frame.phone .center, .frame.phone .pane { grid-column: 1; grid-row: 1; position: relative; z-index: 2; background: var(--n-ground); transition: transform var(--dur-slow) var(--ease-out), filter var(--dur-slow) var(--ease), border-radius var(--dur-slow) var(--ease); }
.frame.phone .pane { transform: translateX(100%); z-index: 3; }
.frame.phone.chat .pane { transform: none; }
.frame.phone.railopen .center { transform: translateX(min(84%, 360px)); border-radius: var(--radius-xl); box-shadow: 0 0 40px rgba(0,0,0,.6); filter: brightness(.62); }
.frame.phone .vhandle { display: none; }
.pshade { position: fixed; inset: 0; z-index: 4; }
.pedge { position: fixed; top: 0; bottom: 0; width: 16px; z-index: 5; }
.pedge.left { left: 0; }
.pedge.right { right: 0; }
.pbar { position: fixed; left: 0; right: 0; bottom: 0; height: calc(52px + env(safe-area-inset-bottom)); padding-bottom: env(safe-area-inset-bottom); display: flex; background: var(--n-sunken); border-top: var(--hair) solid var(--n-line); z-index: 6; }
.pbtn { flex: 1; border: 0; background: transparent; color: var(--n-muted); }
.pbtn.on { color: var(--roomt); }

.cfgwrap { position: fixed; inset: 0; z-index: 90; display: grid; place-items: center; background: rgba(0,0,0,.45); }
.cfg { width: min(920px, calc(100vw - 32px)); height: min(660px, calc(100vh - 32px)); display: grid; grid-template-columns: 222px minmax(0, 1fr); background: var(--n-surface); border: 1px solid var(--n-line-strong); border-radius: var(--radius-xl); box-shadow: var(--shadow-3); overflow: hidden; }
.cfgnav { background: var(--n-sunken); padding: var(--space-6) var(--space-4); display: flex; flex-direction: column; gap: var(--space-1); overflow: auto; }
.cfgtab { text-align: left; border: 0; background: transparent; color: var(--n-ink-soft); padding: var(--space-3) var(--space-4); border-radius: var(--radius-sm); cursor: pointer; }
.cfgtab.on { background: var(--n-surface); color: var(--n-ink); }
.cfgbody { padding: var(--space-8); overflow: auto; }
.cfgrow { display: flex; align-items: center; justify-content: space-between; gap: var(--space-6); padding: var(--space-4) 0; border-bottom: var(--hair) solid var(--n-line); }
.sw { position: relative; width: 34px; height: 20px; flex: none; border-radius: var(--radius-pill); background: var(--n-line-strong); border: 0; cursor: pointer; transition: background var(--dur-fast) var(--ease); }
.sw::after { content: ""; position: absolute; top: 2px; left: 2px; width: 16px; height: 16px; border-radius: 50%; background: var(--n-ink); transition: transform var(--dur-fast) var(--ease-spring); }
.sw.on { background: var(--room); }
.sw.on::after { transform: translateX(14px); background: #141416; }
`;
}
