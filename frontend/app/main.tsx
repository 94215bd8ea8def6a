import { createRoot } from "react-dom/client";

function Boot() {
  return <div>Tarn</div>;
}

const host = document.getElementById("root");
if (host) createRoot(host).render(<Boot />);
