// The pixel cloud mascot; every cloud on the page blinks on the same clock.
import { useEffect, useMemo, useState } from "react";
import { cloudCells, cloudSize, createBlinker, type Blinker } from "./cloud";

const colours = { line: "var(--cl-line)", fill: "var(--cl-fill)", shade: "var(--cl-shade)" } as const;

let shared: Blinker | null = null;
function blinker(): Blinker {
  shared ??= createBlinker({
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    random: Math.random,
    reduced: () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches,
  });
  return shared;
}

export function PixelCloud({ scale = 2 }: { scale?: number }) {
  const [shut, setShut] = useState(false);
  useEffect(() => blinker().subscribe(setShut), []);
  const cells = useMemo(() => cloudCells(shut), [shut]);
  return (
    <svg className="pxcloud" width={cloudSize.w * scale} height={cloudSize.h * scale} viewBox={`0 0 ${cloudSize.w} ${cloudSize.h}`} shapeRendering="crispEdges" aria-hidden="true">
      {cells.map((c) => (
        <rect key={`${c.x}.${c.y}`} x={c.x} y={c.y} width={1} height={1} fill={colours[c.kind]} />
      ))}
    </svg>
  );
}
