// The guard around each screen: a screen that fails to draw is reported and
// replaced by a short notice with "Try again"; the rest of the window stays.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { errorOf, type FaultNote } from "./faults";

interface Props {
  /** What the screen shows, as the notice names it ("the conversation", "mail", …). */
  what: string;
  note: FaultNote;
  children: ReactNode;
}

interface State {
  error: Error | null;
  round: number;
}

export class CrashGuard extends Component<Props, State> {
  state: State = { error: null, round: 0 };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`Tarn: crashed in «${this.props.what}»`);
    const trace = (info.componentStack ?? "")
      .split("\n")
      .map((l) => l.trim())
      .filter(Boolean)
      .slice(0, 6)
      .join("\n");
    void Promise.resolve(this.props.note("crash", errorOf(error) + (trace ? "\n" + trace : ""), "main")).catch(() => undefined);
  }

  render(): ReactNode {
    const { error, round } = this.state;
    if (!error) return <GuardRound key={round}>{this.props.children}</GuardRound>;
    return (
      <div className="guard" role="alert">
        <b>Could not show: {this.props.what}</b>
        <p>{error.message}</p>
        <p>Everything else works. If it repeats, tell a department exactly what you were doing: this is a Tarn bug, not yours.</p>
        <button type="button" className="ghost" onClick={() => this.setState({ error: null, round: round + 1 })}>
          Try again
        </button>
      </div>
    );
  }
}

// A keyed wrapper, so that "Try again" mounts the screen anew.
function GuardRound({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
