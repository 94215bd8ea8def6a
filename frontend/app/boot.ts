// The boot screen of the document: it stays until the application has
// something to show, and only these two operations change it.

/** Fades the boot screen out and removes it 300 ms later; later calls do nothing. */
export function bootDone(): void {
  const boot = document.getElementById("boot");
  if (!boot || boot.classList.contains("gone")) return;
  boot.classList.add("gone");
  setTimeout(() => boot.remove(), 300);
}

/**
 * Reports progress on the boot screen while it is shown.
 * amount: a fraction (clamped by the bar's scale), null for unknown (the
 * running loop), undefined to remove the bar.
 */
export function bootStatus(text: string, retry: boolean, amount?: number | null): void {
  const boot = document.getElementById("boot");
  if (!boot || boot.classList.contains("gone")) return;
  let bar = boot.querySelector<HTMLDivElement>(".bootbar");
  if (amount === undefined) {
    bar?.remove();
  } else {
    if (!bar) {
      bar = document.createElement("div");
      bar.className = "bootbar";
      bar.appendChild(document.createElement("i"));
      insertInOrder(boot, bar);
    }
    bar.classList.toggle("run", amount === null);
    const fill = bar.querySelector("i")!;
    fill.style.transform = amount === null ? "" : `scaleX(${Math.min(Math.max(amount, 0), 1)})`;
  }
  let line = boot.querySelector<HTMLElement>(".bootline");
  if (!line) {
    line = document.createElement("small");
    line.className = "bootline";
    insertInOrder(boot, line);
  }
  line.textContent = text;
  const button = boot.querySelector(".bootretry");
  if (retry && !button) {
    const b = document.createElement("button");
    b.className = "bootretry";
    b.textContent = "Try again";
    b.onclick = () => location.reload();
    insertInOrder(boot, b);
  } else if (!retry && button) {
    button.remove();
  }
}

// Keeps the added elements in their order after the name: bar, line, button.
const order = ["bootbar", "bootline", "bootretry"];
function insertInOrder(boot: HTMLElement, el: HTMLElement): void {
  const rank = order.indexOf(el.className);
  for (const child of Array.from(boot.children)) {
    const r = order.indexOf((child as HTMLElement).className.split(" ")[0]);
    if (r > rank) {
      boot.insertBefore(el, child);
      return;
    }
  }
  boot.appendChild(el);
}
