// Reading a mark's JSON body: shared by every mark reader.

export type Obj = Record<string, unknown>;

export const isObj = (v: unknown): v is Obj => !!v && typeof v === "object" && !Array.isArray(v);

/** The trimmed body parsed as JSON, or nothing when it is not JSON. */
export function jsonOf(body: string): { value: unknown } | undefined {
  try {
    return { value: JSON.parse(body.trim()) };
  } catch {
    return undefined;
  }
}
