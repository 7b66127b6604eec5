// Steps in the application's pages that several browser tests take.
import assert from "node:assert/strict";
import { expectText } from "./checks.mjs";

// Writes one field of the preferences record the way the preferences
// window does: the whole record, read and written back.
export function writePreference(page, field, value) {
  return page.evaluate(
    ([name, next]) => {
      let record = {};
      try {
        record = JSON.parse(localStorage.getItem("brelvo-preferences") ?? "{}") ?? {};
      } catch {
        record = {};
      }
      record[name] = next;
      localStorage.setItem("brelvo-preferences", JSON.stringify(record));
    },
    [field, value],
  );
}

// Runs the command palette's command titled `title`.
export async function runCommand(page, title) {
  await page.keyboard.press("Control+k");
  const palette = page.locator(".palette");
  await palette.waitFor({ timeout: 5000 });
  await page.keyboard.type(title);
  await expectText(palette.locator(".palette-title").first(), title);
  await page.keyboard.press("Enter");
  await palette.waitFor({ state: "detached", timeout: 5000 });
}

// The computed colour of a token, as the page resolves it.
export function tokenColor(page, token) {
  return page.evaluate((name) => {
    const probe = document.createElement("div");
    probe.style.backgroundColor = `var(${name})`;
    document.body.appendChild(probe);
    const value = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return value;
  }, token);
}

// Saves an enabled rule through the shell and checks the shell took it.
export async function saveRule(session, rule) {
  const saved = await session.invoke("save_rule", { rule: { ...rule, enabled: true } });
  assert.ok(saved.ok, saved.error);
}

// A rule that pauses every request to the local test servers.
export const pauseRequests = (id) => ({
  id,
  name: "pause",
  kind: "breakpoint",
  pattern: "127.0.0.1*",
  target: '{"stage":"request","method":null}',
});
