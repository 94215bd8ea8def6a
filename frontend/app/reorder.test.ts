import { describe, expect, it } from "vitest";
import { moveTo, passes } from "./reorder";

describe("reorder swaps", () => {
  // The neighbour spans 100..140 in every case; the dragged item is 40 long.
  const other = { start: 100, size: 40 };
  it.each([
    ["forward, centre short of the middle", 99, true, false, false],
    ["forward, centre past the middle", 101, true, false, true],
    ["backward, centre short of the middle", 101, false, false, false],
    ["backward, centre past the middle", 99, false, false, true],
    ["forward into a folder, past its middle but not its end", 90, true, true, false],
    ["forward into a folder, trailing edge past its end", 101, true, true, true],
    ["backward into a folder, leading edge not yet past", 100, false, true, false],
    ["backward into a folder, leading edge past its start", 99, false, true, true],
  ] as const)("%s", (_, start, forward, into, want) => expect(passes({ start, size: 40 }, other, forward, into)).toBe(want));

  it("moves one id to another place", () => {
    expect(moveTo(["a", "b", "c", "d"], 0, 2)).toEqual(["b", "c", "a", "d"]);
    expect(moveTo(["a", "b", "c", "d"], 3, 1)).toEqual(["a", "d", "b", "c"]);
  });
});
