// Small number formats shared by the clock-like texts.

/** Two digits, zero-padded: 7 → "07". */
export const two = (n: number) => String(n).padStart(2, "0");
