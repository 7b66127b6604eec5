import { describe, expect, it } from "vitest";
import { defaultPreferences, parsePreferences, withPreference } from "./preferences.ts";

describe("parsePreferences", () => {
  it("gives the defaults for an absent record", () => {
    expect(parsePreferences(null)).toEqual({
      ok: true,
      preferences: {
        fontSize: "13",
        tabWidth: "2",
        monospaceBody: true,
        wrapBody: true,
        alternateRows: false,
        theme: "system",
        telemetryEnabled: true,
        autoCheckUpdates: true,
      },
    });
  });

  it.each([
    ['{"theme":"dark"}', { theme: "dark" }],
    ['{"fontSize":"14","tabWidth":"4","alternateRows":true}', { fontSize: "14", tabWidth: "4", alternateRows: true }],
    ['{"telemetryEnabled":false,"autoCheckUpdates":false}', { telemetryEnabled: false, autoCheckUpdates: false }],
    ['{"monospaceBody":false,"wrapBody":false}', { monospaceBody: false, wrapBody: false }],
    ['{"fontSize":12}', { fontSize: "12" }],
    ['{"sidebar":"kept"}', { sidebar: "kept" }],
    ["{}", {}],
  ])("lays %s over the defaults", (stored, changed) => {
    expect(parsePreferences(stored)).toEqual({ ok: true, preferences: { ...defaultPreferences, ...changed } });
  });

  it.each([
    ['{"theme":"blue"}'],
    ['{"theme":null}'],
    ['{"fontSize":"15"}'],
    ['{"tabWidth":"8"}'],
    ['{"wrapBody":"yes"}'],
    ['{"telemetryEnabled":0}'],
    ["null"],
    ["[1,2]"],
    ['"dark"'],
  ])("keeps the defaults for the unusable fields of %s", (stored) => {
    expect(parsePreferences(stored)).toEqual({ ok: true, preferences: { ...defaultPreferences } });
  });

  it.each([["{"], ["not json"], [""]])("reports %j as unreadable and gives the defaults", (stored) => {
    expect(parsePreferences(stored)).toEqual({ ok: false, preferences: { ...defaultPreferences } });
  });
});

describe("withPreference", () => {
  it("replaces one field and keeps the rest, foreign keys included", () => {
    const current = parsePreferences('{"theme":"dark","extra":1}').preferences;
    expect(withPreference(current, "theme", "system")).toEqual({ ...defaultPreferences, extra: 1 });
    expect(current.theme).toBe("dark");
  });
});
