// The document's entry: every window starts here, and the address's fragment
// names the view.
import { startWindow } from "./start";
import "./main.css";

startWindow(document.getElementById("root"));
