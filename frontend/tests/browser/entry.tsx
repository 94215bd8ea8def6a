// The main window against a fake shell that answers from fixtures; the
// browser test loads this page and drives it.
import { createRoot } from "react-dom/client";
import { startWindow } from "../../app/start";
import { StatusEye } from "../../app/StatusEye";
import type { Mood } from "../../app/primitives";
import { fakeShell, type FakeShell } from "../fake-shell";
import settings from "./fixtures/settings.json";

const shell = fakeShell({
  load_config: () => structuredClone(settings),
  save_config: () => "C:\\Users\\ann\\AppData\\Roaming\\Tarn\\tarn.json",
});
(window as unknown as { __fake: FakeShell }).__fake = shell;
// Draws a status eye in a corner, so the test can watch its ring turn.
(window as unknown as { __eye: (mood: Mood) => void }).__eye = (() => {
  let root: ReturnType<typeof createRoot> | null = null;
  return (mood: Mood) => {
    if (!root) {
      const host = document.createElement("div");
      host.id = "eyetest";
      host.style.cssText = "position:fixed;left:8px;bottom:8px;z-index:2000";
      document.body.appendChild(host);
      root = createRoot(host);
    }
    root.render(<StatusEye mood={mood} title="test" />);
  };
})();
window.__TARN_INTERNALS__ = shell;
startWindow(document.getElementById("root"));
