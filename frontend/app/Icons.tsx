// Drawing icons: the built-in set, the button glyphs, the owner's own icons
// (rebuilt as elements from their checked shapes, never as markup), and the
// picker that chooses a project's or folder's icon.
import { createElement, useRef, useState, type ReactNode } from "react";
import { glyphs, iconById, icons } from "./iconset";
import { iconShapes, iconStroke, isIconValue, lineWeights, ownIcon, readOwnIcon, readSvgIcon, type IconNode } from "./primitives";

const reactName: Record<string, string> = { "fill-rule": "fillRule", "clip-rule": "clipRule" };

function draw(nodes: IconNode[], prefix = ""): ReactNode[] {
  return nodes.map((n, i) =>
    createElement(
      n.tag,
      { key: prefix + i, ...Object.fromEntries(n.attrs.map(([k, v]) => [reactName[k] ?? k, v])) },
      n.children ? draw(n.children, `${prefix}${i}.`) : undefined,
    ),
  );
}

function Lines({ d, size, className }: { d: readonly string[]; size: number; className?: string }) {
  return (
    <svg className={className} viewBox="0 0 24 24" width={size} height={size} fill="none" stroke="currentColor" strokeWidth={1.7} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {d.map((p, i) => (
        <path key={i} d={p} />
      ))}
    </svg>
  );
}

export function Glyph({ name, size = 14 }: { name: keyof typeof glyphs; size?: number }) {
  return <Lines d={glyphs[name]} size={size} className="glyph" />;
}

/** A project's or folder's icon: a built-in id or an own value; nothing for an unknown one. */
export function ProjectIcon({ icon, size = 16 }: { icon?: string | null; size?: number }) {
  if (!icon || !isIconValue(icon)) return null;
  const own = readOwnIcon(icon);
  if (own) {
    const filled = own.weight === 0;
    return (
      <svg
        className="picon"
        viewBox={own.box}
        width={size}
        height={size}
        fill={filled ? "currentColor" : "none"}
        stroke={filled ? "none" : "currentColor"}
        strokeWidth={filled ? undefined : iconStroke(own.weight, own.box)}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
      >
        {draw(iconShapes(own.body))}
      </svg>
    );
  }
  const builtin = iconById.get(icon);
  return builtin ? <Lines d={builtin.d} size={size} className="picon" /> : null;
}

export interface IconPickerProps {
  /** The project's or folder's name. */
  name: string;
  value?: string | null;
  onChange: (value: string | null) => void;
  onClose: () => void;
}

export function IconPicker({ name, value, onChange, onClose }: IconPickerProps) {
  const [why, setWhy] = useState("");
  const file = useRef<HTMLInputElement>(null);
  const own = value ? readOwnIcon(value) : undefined;

  const take = async (f: File | undefined) => {
    if (!f) return;
    try {
      const read = readSvgIcon(await f.text());
      if ("why" in read) return setWhy(read.why);
      setWhy("");
      onChange(ownIcon({ box: read.ok.box, weight: own?.weight ?? lineWeights.regular, body: read.ok.body }));
    } catch {
      setWhy("this file does not work as an icon");
    }
  };

  return (
    <div className="iconpick" role="dialog" aria-label={`Icon for «${name}»`}>
      <h3>Icon for «{name}»</h3>
      <p className="muted">It takes the project colour and stands left of the name.</p>
      <div className="icongrid">
        <button type="button" className={!value ? "on" : ""} onClick={() => onChange(null)} data-hint="no icon">
          no icon
        </button>
        {icons.map((i) => (
          <button type="button" key={i.id} className={value === i.id ? "on" : ""} onClick={() => onChange(i.id)} data-hint={i.title} aria-label={i.title}>
            <ProjectIcon icon={i.id} size={18} />
          </button>
        ))}
      </div>
      <div className="iconown">
        <button type="button" className="ghost" onClick={() => file.current?.click()}>
          {own ? "Replace my own…" : "Add my own…"}
        </button>
        <small className="muted">an SVG file — only its shapes are taken</small>
        <input ref={file} type="file" accept=".svg,image/svg+xml" hidden onChange={(e) => void take(e.currentTarget.files?.[0])} />
      </div>
      {own ? (
        <div className="iconweights">
          <span className="muted">your icon is in use</span>
          <span className="label">line weight</span>
          {Object.entries(lineWeights).map(([label, w]) => (
            <button type="button" key={label} className={own.weight === w ? "on" : ""} onClick={() => onChange(ownIcon({ ...own, weight: w }))}>
              {label}
            </button>
          ))}
        </div>
      ) : null}
      {why ? <p className="cfgerr">{why}</p> : null}
      <button type="button" className="prim" onClick={onClose}>
        Done
      </button>
    </div>
  );
}
