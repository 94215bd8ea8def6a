import { describe, expect, it, vi } from "vitest";
import { createNative } from "./native";
import { createSettingsStore, notLoadedNote, settingsFromStore } from "./settings";
import { fakeShell } from "../tests/fake-shell";

describe("saving", () => {
  it("a save before the settings are read changes nothing and says so", async () => {
    const write = vi.fn();
    const note = vi.fn();
    const store = createSettingsStore(write, note);
    await store.save({ name: "Ann" });
    expect(write).not.toHaveBeenCalled();
    expect(note).toHaveBeenCalledWith(notLoadedNote);
    expect(store.get()).toEqual({});
  });

  it("ten quick saves end in at most two writes, the last with all ten changes", async () => {
    const shell = fakeShell({ save_config: () => new Promise((r) => setTimeout(() => r("p"), 5)) });
    const n = createNative({ internals: shell });
    const store = createSettingsStore(n.saveSettings, () => undefined);
    store.load({});
    const saves = Array.from({ length: 10 }, (_, i) =>
      i % 2 ? store.save({ [`k${i}`]: i }) : store.save((s) => ({ count: ((s.count as number) ?? 0) + 1, [`k${i}`]: i })),
    );
    expect(store.get().count).toBe(5); // seen at once, before any write ends
    await Promise.all(saves);
    expect(shell.calls.length).toBeLessThanOrEqual(2);
    const last = shell.calls.at(-1)!.args!.value as Record<string, unknown>;
    for (let i = 0; i < 10; i++) expect(last[`k${i}`]).toBe(i);
    expect(last.count).toBe(5);
  });

  it("a projects value holding the chief or the retired department is saved without them", async () => {
    const write = vi.fn(async () => "p");
    const store = createSettingsStore(write, () => undefined);
    store.load({ name: "Ann" });
    await store.save({
      projects: [{ key: "main", name: "HQ", rooms: [{ key: "chief", ru: "Chief" }, { key: "engineer", ru: "E" }, { key: "finance", ru: "F" }] }],
    });
    const saved = write.mock.calls[0][0 as never] as { projects: { rooms: { key: string }[]; depts: { key: string }[] }[]; name: string };
    expect(saved.projects[0].rooms.map((r) => r.key)).toEqual(["finance"]);
    expect(saved.projects[0].depts.map((d) => d.key)).toEqual(["finance"]);
    expect(saved.name).toBe("Ann");
  });
});

describe("loading", () => {
  it("with no projects the default project is made and written back", () => {
    const { settings, changed } = settingsFromStore({ name: "Ann" });
    expect(changed).toBe(true);
    expect(settings.projects!.map((p) => [p.key, p.name])).toEqual([["main", "My HQ"]]);
    expect(settings.projects![0].rooms!.map((r) => r.key)).toEqual(["finance", "adviser", "creative"]);
  });

  it("the web companion's placeholder project has no departments and is not written", () => {
    const { settings, changed } = settingsFromStore(null, true);
    expect(settings.projects).toEqual([{ key: "main", name: "Your PC", depts: [], rooms: [] }]);
    expect(changed).toBe(false);
  });

  const twoFinances = [
    { key: "main", name: "HQ", rooms: [{ key: "finance", ru: "F" }] },
    { key: "side", name: "Side", rooms: [{ key: "finance", ru: "F" }] },
  ];
  it.each([
    { name: "one finance", projects: [{ key: "main", name: "HQ", rooms: [{ key: "finance", ru: "F" }] }], want: { "main/finance": "full" } },
    { name: "two finances", projects: twoFinances, want: { finance: "full" } },
  ])("grants of a bare key, $name", ({ projects, want }) => {
    expect(settingsFromStore({ projects, grants: { finance: "full" } }).settings.grants).toEqual(want);
  });

  it("converts legacy forms and drops the retired department's entries", () => {
    const { settings, changed } = settingsFromStore({
      rooms: [{ key: "finance", ru: "F" }],
      trash: [1],
      mailPages: ["main/finance/pages/inbox.html"],
      roomModel: { engineer: "x", finance: "y" },
      tabs: { "main:engineer": { open: [] }, "main:finance": { at: "main" } },
      grants: { "main/engineer": "full", lead: "read" },
    });
    expect(changed).toBe(true);
    expect(settings.projects![0].rooms!.map((r) => r.key)).toEqual(["finance"]);
    expect(settings).not.toHaveProperty("trash");
    expect(settings).not.toHaveProperty("rooms");
    expect(settings.owned).toEqual({ "main/finance/pages/inbox.html": ["mail"] });
    expect(settings.roomModel).toEqual({ finance: "y" });
    expect(Object.keys(settings.tabs!)).toEqual(["main:finance"]);
    expect(settings.grants).toEqual({});
  });

  it("keeps fields it does not know", () => {
    expect(settingsFromStore({ projects: [{ key: "main", name: "HQ" }], wideW: 700, future: { a: 1 } }).settings).toMatchObject({
      wideW: 700,
      future: { a: 1 },
    });
  });
});

describe("re-keying", () => {
  it("keeps an existing address entry over the bare key, wherever it stands", () => {
    const projects = [{ key: "main", name: "HQ", rooms: [{ key: "finance", ru: "F" }] }];
    expect(settingsFromStore({ projects, grants: { finance: "full", "main/finance": "read" } }).settings.grants).toEqual({ finance: "full", "main/finance": "read" });
    expect(settingsFromStore({ projects, checks: { "main/finance": "npm test", finance: "make" } }).settings.checks).toEqual({ "main/finance": "npm test", finance: "make" });
  });
});
