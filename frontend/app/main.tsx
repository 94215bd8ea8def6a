// The document's entry: mounts the view that the address's fragment names.
// Until the application's own views land, the main window shows one real
// command's answer, so the road from page to back end and back is in use.
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { bootDone } from "./boot";
import { internals } from "./internals";
import "./main.css";

type Answer = { ok: true; value: unknown } | { ok: false; error: string };

function MainView() {
  const [answer, setAnswer] = useState<Answer | null>(null);
  useEffect(() => {
    const tarn = internals();
    if (!tarn) {
      setAnswer({ ok: false, error: "not in the desktop shell" });
      return;
    }
    let live = true;
    tarn.invoke("load_config").then(
      (value) => live && setAnswer({ ok: true, value }),
      (error) => live && setAnswer({ ok: false, error: String(error) }),
    );
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    if (answer) bootDone();
  }, [answer]);
  // Nothing shows until the first state is known: the boot screen stays.
  if (!answer) return null;
  return (
    <main className="minimal" data-ready="1">
      <h1>Tarn</h1>
      <p>Settings as the back end answers them:</p>
      <pre id="config-answer" data-ok={answer.ok ? "1" : "0"}>
        {answer.ok ? JSON.stringify(answer.value, null, 2) : answer.error}
      </pre>
    </main>
  );
}

const view = location.hash.replace(/^#/, "");
// The auxiliary windows have nothing to wait for.
if (["capture", "toasts", "pings", "ghost"].includes(view)) bootDone();
const host = document.getElementById("root");
if (host) createRoot(host).render(view === "" ? <MainView /> : <main className="minimal" />);
