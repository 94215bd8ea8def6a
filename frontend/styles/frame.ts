// Styles of the main window's frame: title bar, the five-column body, the
// rail, the stage and the conversation pane, buttons and the crash notice.
export function frameCss(): string {
  return `
.frame { height: 100%; display: flex; flex-direction: column; }
.titlebar { position: fixed; inset: 0 0 auto 0; height: var(--tbar); z-index: 80; display: flex; align-items: center; gap: var(--space-5); padding: 0 calc(var(--tbtns) + var(--space-4)) 0 var(--space-5); pointer-events: none; }
.titlebar > * { pointer-events: auto; }
.brand { display: flex; align-items: center; gap: var(--space-3); font-size: 13px; font-weight: 660; }
.emblem { width: 14px; height: 14px; border-radius: var(--radius-xs); background: var(--room); box-shadow: 0 0 0 3px var(--roomw); }
.notebar { font-size: var(--text-sm); color: var(--n-ink-soft); background: var(--n-surface); border: var(--hair) solid var(--n-line-strong); border-radius: var(--radius-pill); padding: 2px var(--space-5); cursor: pointer; }
.clock { margin-left: auto; font-size: var(--text-xs); color: var(--n-muted); }
.body { flex: 1; display: grid; grid-template-columns: var(--rail-left) 5px 1fr 5px var(--rail-right); min-height: 0; transition: grid-template-columns var(--dur-base) var(--ease); }
.rail { grid-column: 1; padding: calc(var(--tbar) + var(--space-4)) var(--space-4) var(--space-4); background: var(--n-sunken); display: flex; flex-direction: column; gap: var(--space-1); }
.rail .label { margin: 0 0 var(--space-3) var(--space-3); }
.rail button { display: flex; align-items: center; gap: var(--space-4); border: 0; background: transparent; color: var(--n-ink-soft); text-align: left; padding: var(--space-3) var(--space-4); border-radius: var(--radius-sm); cursor: pointer; transition: background var(--dur-fast) var(--ease); }
.rail button:hover { background: var(--n-raised); }
.rail button.on { background: var(--n-surface); color: var(--n-ink); box-shadow: var(--shadow-1); }
.dot { width: 8px; height: 8px; border-radius: 50%; flex: none; }
.center { grid-column: 3; display: flex; flex-direction: column; min-width: 0; padding-top: var(--tbar); }
.tabs { display: flex; gap: var(--space-2); padding: 0 var(--space-6); height: var(--tbar); align-items: center; }
.tab { font-size: var(--text-sm); color: var(--n-muted); padding: var(--space-1) var(--space-5); border-radius: var(--radius-sm); }
.tab.on { color: var(--roomt); background: var(--roomw); }
.stage { margin: var(--space-6); padding: var(--space-9); background: var(--n-surface); border-radius: var(--radius-lg); box-shadow: var(--shadow-2); flex: 1; }
.stage h1 { margin: 0 0 var(--space-4); font-size: var(--text-2xl); line-height: var(--leading-2xl); font-weight: 640; }
.stage p { max-width: var(--measure); color: var(--n-ink-soft); }
.pane { grid-column: 5; padding: calc(var(--tbar) + var(--space-4)) var(--space-6); background: var(--n-ground); border-left: var(--hair) solid var(--n-line); }
.muted { color: var(--n-muted); }
.prim { background: var(--dept-chief-fill); color: #141416; border: 0; border-radius: var(--radius-md); padding: var(--space-4) var(--space-7); font-weight: 600; cursor: pointer; transition: transform var(--dur-fast) var(--ease-spring); }
.prim:active { transform: scale(0.97); }
.ghost { background: transparent; color: var(--n-ink); border: 1px solid var(--n-line-strong); border-radius: var(--radius-md); padding: var(--space-3) var(--space-6); cursor: pointer; }
.guard { margin: var(--space-6); padding: var(--space-7); border-radius: var(--radius-md); background: var(--sem-crit-wash); border: 1px solid var(--sem-crit-ring); color: var(--n-ink); }
.setup { max-width: 520px; margin: 0 auto; position: relative; top: 18vh; padding: var(--space-10); background: var(--n-surface); border-radius: var(--radius-xl); box-shadow: var(--shadow-3); }
`;
}
