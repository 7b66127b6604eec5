// Screenshots of every tool for review by eye (not a test, not run in CI):
//   node e2e/screenshots-tools.mjs [--only rules,compose,...]
// Starts brelvo with a loopback upstream, captures some traffic, pauses one
// request at a breakpoint, and saves the workspace, the rules, compose, HAR
// and diff drawers, the breakpoint panel, the context menu with a submenu,
// the palette and the certificate panel in English and Chinese, light and
// dark, at 1440 and 900 px wide, to ui/test-results/tools/.
import fs from "node:fs/promises";
import path from "node:path";
import { resultsDir, startDesktop, startUpstream } from "./lib/harness.mjs";

const onlyAt = process.argv.indexOf("--only");
const only = onlyAt > 0 ? new Set(process.argv[onlyAt + 1].split(",")) : null;
const outDir = path.join(resultsDir, "tools");
await fs.mkdir(outDir, { recursive: true });

const upstream = await startUpstream();
const session = await startDesktop();
const { main, settings } = session;

function writeSetting(page, key, value) {
  return page.evaluate(([k, v]) => localStorage.setItem(k, v), [key, value]);
}
async function setTheme(theme) {
  await settings.evaluate((next) => {
    let record = {};
    try {
      record = JSON.parse(localStorage.getItem("brelvo-preferences") ?? "{}") ?? {};
    } catch {
      record = {};
    }
    record.theme = next;
    localStorage.setItem("brelvo-preferences", JSON.stringify(record));
  }, theme);
  await main.waitForFunction((next) => document.documentElement.dataset.theme === next, theme);
}
async function setLanguage(language) {
  await writeSetting(settings, "brelvo-language", language);
  await main.waitForFunction((next) => document.documentElement.lang === next, language);
}
async function runCommand(title) {
  await main.keyboard.press("Control+k");
  await main.locator(".palette").waitFor();
  await main.keyboard.type(title);
  await main.keyboard.press("Enter");
  await main.locator(".palette").waitFor({ state: "detached" });
}
async function closeAll() {
  for (let i = 0; i < 3; i++) await main.keyboard.press("Escape");
  await main.locator("aside.drawer, .cert-dialog, .palette, .context-menu").first().waitFor({ state: "detached" });
}
const rowFor = (pathAndQuery) => main.locator(".flow-row").filter({ hasText: upstream.url(pathAndQuery) });

try {
  await main.waitForSelector("text=Listener active", { timeout: 15000 });
  await session.curl(upstream.url("/json?q=1"), ["-H", "X-Name: Grüße 日本"]);
  await session.curl(upstream.url("/json?q=2"), [
    "-X",
    "POST",
    "-H",
    "Content-Type: application/json",
    "-d",
    '{"a":1}',
  ]);
  await session.curl(upstream.url("/missing"), ["-X", "PROPFIND"]);
  await session.curl(upstream.url("/error"));
  for (const rule of [
    { id: "s-mock", name: "teapot", kind: "mock", pattern: "127.0.0.1*/teapot", enabled: true },
    { id: "s-block", name: "blocked", kind: "block", pattern: "ads.example.com*", enabled: false },
    { id: "s-bp", name: "pause", kind: "breakpoint", pattern: "127.0.0.1*/held-bp*", enabled: true },
  ]) {
    const target =
      rule.kind === "mock"
        ? '{"status":418,"headers":[],"body":"teapot","delayMs":0,"disconnect":false}'
        : rule.kind === "breakpoint"
          ? '{"stage":"request","method":null}'
          : "";
    await session.invoke("save_rule", { rule: { ...rule, target } });
  }
  await session.curl(upstream.url("/teapot"));
  // A request held at the breakpoint (curl gives up after 20 s, which
  // releases it, so each shot of the panel sends its own).
  const pause = async () => {
    if ((await main.locator(".breakpoint-panel").count()) === 0) {
      session.curl(upstream.url("/held-bp?q=1")).catch(() => {});
    }
    await main.locator(".breakpoint-panel .bp-toggle").first().waitFor({ timeout: 10000 });
  };

  const shots = {
    workspace: async () => {
      await rowFor("/json?q=1").locator('[col-id="host"]').click();
    },
    rules: async () => {
      await runCommand("Open Rules");
      await main.locator("aside.drawer .rule-types button").nth(2).click();
    },
    compose: async () => {
      await rowFor("/missing").locator('[col-id="host"]').click({ button: "right" });
      await main.locator("#menu-compose").click();
    },
    har: async () => runCommand("Open HAR Import/Export"),
    diff: async () => {
      await rowFor("/json?q=2").locator('[col-id="host"]').click();
      await rowFor("/json?q=1").locator('[col-id="host"]').click({ button: "right" });
      await main.locator("#menu-diff").click();
    },
    menu: async () => {
      await rowFor("/json?q=1").locator('[col-id="host"]').click({ button: "right" });
      await main.locator("#menu-copy-code").click();
    },
    palette: async () => {
      await main.keyboard.press("Control+k");
      await main.keyboard.type("cert");
    },
    certificates: async () => runCommand("Open Certificates"),
    "certificate-export": async () => runCommand("Export Certificate"),
    breakpoint: async () => {
      await pause();
      await main.locator(".breakpoint-panel .bp-toggle").first().click();
    },
    "no-caching": async () => {
      await main.locator(".capture .passthrough-edit").first().click();
    },
  };

  for (const language of ["en", "zh-CN"]) {
    await setLanguage(language);
    for (const theme of ["light", "dark"]) {
      await setTheme(theme);
      for (const width of [1440, 900]) {
        await main.setViewportSize({ width, height: 900 });
        for (const [name, open] of Object.entries(shots)) {
          if (only && !only.has(name)) continue;
          await open();
          await main.waitForTimeout(300);
          const file = path.join(outDir, `${name}-${language}-${theme}-${width}.png`);
          await main.screenshot({ path: file });
          if (name === "breakpoint") await main.locator(".breakpoint-panel .bp-abort").first().click();
          else await closeAll().catch(() => {});
        }
      }
    }
  }
  console.log(`screenshots in ${outDir}`);
} finally {
  await session.close();
  await upstream.close();
}
