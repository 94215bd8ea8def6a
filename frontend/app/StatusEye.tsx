// The status eye: what a department is doing, as a turning dashed ring and a
// pupil that morphs by mood. The rules are in eye.ts; this only drives them.
import { useEffect, useRef } from "react";
import { blinkDelay, blinkShutMs, gazeEasing, isEyeMood, nextGaze, pupilPath, rateSteps, ringDash, ringRadius, ringRate } from "./eye";
import type { Mood } from "./primitives";

export interface StatusEyeProps {
  mood: Mood;
  colour?: string;
  title?: string;
}

export function StatusEye({ mood, colour = "var(--room)", title }: StatusEyeProps) {
  const ring = useRef<SVGCircleElement>(null);
  const gaze = useRef<SVGGElement>(null);
  const lid = useRef<SVGGElement>(null);
  const rate = useRef(0);
  const seen = useRef(true);
  const moodRef = useRef(mood);
  moodRef.current = mood;
  // Set by the ring's effect: eases the ring towards the rate of the current mood.
  const retargetRef = useRef<() => void>(() => {});

  // The ring turns on the compositor; only its playback rate changes, at most every 50 ms.
  useEffect(() => {
    const el = ring.current;
    if (!el?.animate) return;
    const a = el.animate([{ transform: "rotate(0deg)" }, { transform: "rotate(360deg)" }], { duration: 10000, iterations: Infinity });
    a.playbackRate = 0;
    let steps: ReturnType<typeof setInterval> | undefined;
    const retarget = () => {
      clearInterval(steps);
      const queue = rateSteps(rate.current, seen.current ? ringRate(moodRef.current) : 0);
      steps = setInterval(() => {
        const r = queue.shift();
        if (r === undefined) return clearInterval(steps);
        rate.current = r;
        a.playbackRate = r;
      }, 50);
    };
    retargetRef.current = retarget;
    const view = el.ownerDocument.defaultView;
    let io: IntersectionObserver | undefined;
    if (view && "IntersectionObserver" in view) {
      io = new view.IntersectionObserver((entries) => {
        seen.current = entries.some((e) => e.isIntersecting);
        retarget();
      });
      io.observe(el);
    }
    retarget();
    return () => {
      clearInterval(steps);
      io?.disconnect();
      a.cancel();
      retargetRef.current = () => {};
    };
  }, []);

  useEffect(() => retargetRef.current(), [mood]);

  // Looking around and blinking, only for the eye shapes.
  useEffect(() => {
    const g = gaze.current;
    const l = lid.current;
    if (!g || !l || !isEyeMood(mood)) {
      if (g) g.style.transform = "";
      return;
    }
    let last = -1;
    let look: ReturnType<typeof setTimeout>;
    const lookNext = () => {
      const next = nextGaze(mood, last);
      last = next.index;
      g.style.transition = `transform ${next.moveMs}ms ${gazeEasing}`;
      g.style.transform = `translate(${next.at[0]}px, ${next.at[1]}px)`;
      look = setTimeout(lookNext, next.moveMs + next.holdMs);
    };
    // The first look waits as long as a rest in the middle would.
    look = setTimeout(lookNext, nextGaze(mood, 1).holdMs);
    let blink: ReturnType<typeof setTimeout>;
    let open: ReturnType<typeof setTimeout>;
    const blinkNext = (first: boolean) => {
      blink = setTimeout(() => {
        l.style.transform = "scaleY(0.1)";
        open = setTimeout(() => {
          l.style.transform = "";
          blinkNext(false);
        }, blinkShutMs);
      }, blinkDelay(mood, first));
    };
    blinkNext(true);
    return () => {
      clearTimeout(look);
      clearTimeout(blink);
      clearTimeout(open);
    };
  }, [mood]);

  return (
    <svg className={`eye eye-${mood}`} viewBox="0 0 26 26" width={26} height={26} role="img" aria-label={title ?? mood} style={{ color: colour }}>
      {title ? <title>{title}</title> : null}
      <circle
        ref={ring}
        className="ering"
        cx={13}
        cy={13}
        r={ringRadius}
        fill="none"
        stroke="currentColor"
        strokeWidth={1.4}
        strokeDasharray={`${ringDash} ${ringDash}`}
        opacity={ringRate(mood) ? 0.9 : 0.35}
      />
      <g ref={gaze} className="egaze">
        <g ref={lid} className="elid">
          <path className="epupil" d={pupilPath(mood)} fill="currentColor" />
        </g>
      </g>
    </svg>
  );
}
