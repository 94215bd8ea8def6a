// The main window against a fake shell that answers from fixtures; the
// browser test loads this page and drives it.
import { startWindow } from "../../app/start";
import { fakeShell, type FakeShell } from "../fake-shell";
import settings from "./fixtures/settings.json";

const shell = fakeShell({
  load_config: () => structuredClone(settings),
  save_config: () => "C:\\Users\\ann\\AppData\\Roaming\\Tarn\\tarn.json",
});
(window as unknown as { __fake: FakeShell }).__fake = shell;
window.__TARN_INTERNALS__ = shell;
startWindow(document.getElementById("root"));
