import { describe, expect, it } from "vitest";

describe("the front-end test run", () => {
  it("runs TypeScript tests in Node", () => {
    expect([1, 2].map((n) => n * 2)).toEqual([2, 4]);
  });
});
