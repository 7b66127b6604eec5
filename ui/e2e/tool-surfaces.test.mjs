// The look of the tools in the real application, read from computed
// styles in both themes, so that a lost stylesheet rule fails here: the
// breakpoint panel, the drawers' forms and primary buttons, the capture
// dot; and the workspace's columns and narrow sidebar with wide values.
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { after, before, describe } from "node:test";
import { writeHar } from "./lib/har.mjs";
import { startUpstream } from "./lib/harness.mjs";
import { desktopTest, eventually, expectAttribute, expectCount, expectText, page$, ready } from "./lib/checks.mjs";
import { pauseRequests, runCommand, saveRule, writePreference } from "./lib/app.mjs";

let upstream;
before(async () => {
  upstream = await startUpstream();
});
after(() => upstream?.close());

const themes = ["light", "dark"];

async function useTheme(session, theme) {
  await writePreference(session.settings, "theme", theme);
  await expectAttribute(page$.root(session.main), "data-theme", theme);
  // The surfaces' colour transitions run to their end before styles are read.
  await session.main.evaluate(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const running = document.getAnimations().filter((animation) => animation instanceof CSSTransition);
    await Promise.all(running.map((animation) => animation.finished.catch(() => {})));
  });
}

// The computed colour of a CSS colour expression in the page's theme.
function colour(page, expression) {
  return page.evaluate((value) => {
    const probe = document.createElement("i");
    probe.style.color = value;
    document.body.append(probe);
    const seen = getComputedStyle(probe).color;
    probe.remove();
    return seen;
  }, expression);
}

function styleOf(locator, ...names) {
  return locator.evaluate((element, wanted) => {
    const style = getComputedStyle(element);
    return Object.fromEntries(wanted.map((name) => [name, style.getPropertyValue(name)]));
  }, names);
}

describe("surfaces in both themes", () => {
  desktopTest(
    "the breakpoint panel: tinted head, cards, chips, countdown, actions and dashed edit form",
    async (session) => {
      const { main } = session;
      await ready(main);
      await saveRule(session, pauseRequests("bp"));
      const held = session.curl(upstream.url("/json?q=held"));
      const panel = main.locator(".breakpoint-panel");
      const card = panel.locator(".breakpoint-card");
      await card.waitFor({ timeout: 10000 });
      await card.getByRole("button", { name: "Edit" }).click();
      await card.locator(".bp-form").waitFor({ timeout: 5000 });

      for (const theme of themes) {
        await useTheme(session, theme);
        const want = {
          head: await colour(main, "color-mix(in oklch, var(--color-warning) 12%, var(--color-paper))"),
          paper: await colour(main, "var(--color-paper)"),
          paper2: await colour(main, "var(--color-paper-2)"),
          ink: await colour(main, "var(--color-ink)"),
          selected: await colour(main, "var(--color-selected)"),
          muted: await colour(main, "var(--color-muted)"),
          danger: await colour(main, "var(--color-danger)"),
          rule: await colour(main, "var(--color-rule-strong)"),
        };
        const head = await styleOf(panel.locator(".bp-head"), "background-color");
        assert.equal(head["background-color"], want.head, `${theme}: head`);
        assert.equal(
          await panel.locator(".bp-head svg").evaluate((svg) => getComputedStyle(svg).color),
          await colour(main, "var(--color-warning)"),
        );
        const cardStyle = await styleOf(card, "background-color", "border-top-left-radius");
        assert.deepEqual(cardStyle, { "background-color": want.paper2, "border-top-left-radius": "10px" }, theme);
        const chip = await styleOf(card.locator(".bp-stage.request"), "background-color", "color");
        assert.deepEqual(chip, { "background-color": want.selected, color: want.ink }, `${theme}: request chip`);
        const countdown = await styleOf(
          card.locator(".bp-countdown"),
          "font-size",
          "font-weight",
          "color",
          "font-family",
        );
        assert.equal(countdown["font-size"], "12px");
        assert.equal(countdown["font-weight"], "600");
        assert.equal(countdown.color, want.muted);
        assert.match(countdown["font-family"], /mono/i);
        const button = await styleOf(
          card.locator(".bp-continue"),
          "height",
          "border-top-left-radius",
          "font-size",
          "background-color",
          "color",
        );
        assert.deepEqual(
          button,
          {
            height: "26px",
            "border-top-left-radius": "6px",
            "font-size": "10px",
            "background-color": want.ink,
            color: want.paper,
          },
          `${theme}: continue`,
        );
        const abort = card.locator(".bp-abort");
        const outlined = await styleOf(abort, "border-top-color", "background-color", "color");
        assert.deepEqual(
          outlined,
          { "border-top-color": want.danger, "background-color": "rgba(0, 0, 0, 0)", color: want.danger },
          `${theme}: abort`,
        );
        await abort.hover();
        await eventually(async () =>
          assert.equal((await styleOf(abort, "background-color"))["background-color"], want.danger),
        );
        await main.mouse.move(0, 0);
        const form = await styleOf(card.locator(".bp-form"), "border-top-style", "border-top-color");
        assert.deepEqual(form, { "border-top-style": "dashed", "border-top-color": want.rule }, `${theme}: form rule`);
        // Fields in the theme's paper, never the browser's white in dark.
        for (const field of [card.getByLabel("URL", { exact: true }), card.getByLabel("Headers")]) {
          const look = await styleOf(field, "background-color", "color", "border-top-left-radius");
          assert.deepEqual(
            look,
            { "background-color": want.paper, color: want.ink, "border-top-left-radius": "10px" },
            theme,
          );
        }
      }
      await card.locator(".bp-continue").click();
      assert.equal((await held).status, 200);
    },
  );

  desktopTest("the drawers: caption, card, fields, kind buttons and the primary button", async (session) => {
    const { main } = session;
    await ready(main);
    const drawer = main.locator("aside.drawer");
    for (const theme of themes) {
      await useTheme(session, theme);
      const want = {
        primary: await colour(main, "var(--color-primary)"),
        primaryInk: await colour(main, "var(--color-primary-ink)"),
        paper: await colour(main, "var(--color-paper)"),
        ink: await colour(main, "var(--color-ink)"),
        border: await colour(main, "var(--color-input-border)"),
      };
      for (const [command, field] of [
        ["Open Rules", "Rule name"],
        ["Open HAR Import/Export", "HAR export path"],
        ["Open Compose", "Request URL"],
      ]) {
        await runCommand(main, command);
        await drawer.waitFor({ timeout: 5000 });
        const caption = await styleOf(
          drawer.locator(".tool-drawer-head small"),
          "font-size",
          "font-weight",
          "font-family",
        );
        assert.equal(caption["font-size"], "11px");
        assert.equal(caption["font-weight"], "600");
        assert.match(caption["font-family"], /mono/i);
        const card = await styleOf(
          drawer.locator(".form").first(),
          "background-color",
          "padding-top",
          "border-top-left-radius",
        );
        assert.deepEqual(card, {
          "background-color": want.paper,
          "padding-top": "16px",
          "border-top-left-radius": "10px",
        });
        const input = drawer.getByLabel(field).first();
        const look = await styleOf(
          input,
          "min-height",
          "border-top-left-radius",
          "font-size",
          "background-color",
          "border-top-color",
        );
        assert.deepEqual(
          look,
          {
            "min-height": "36px",
            "border-top-left-radius": "10px",
            "font-size": "13px",
            "background-color": want.paper,
            "border-top-color": want.border,
          },
          `${theme} ${command}: field`,
        );
        const primary = await styleOf(drawer.locator("button.primary").first(), "background-color", "color");
        assert.deepEqual(
          primary,
          { "background-color": want.primary, color: want.primaryInk },
          `${theme} ${command}: primary`,
        );
        if (command === "Open Rules") {
          const chosen = await styleOf(
            drawer.locator(".rule-types button.active"),
            "background-color",
            "color",
            "height",
          );
          assert.deepEqual(
            chosen,
            { "background-color": want.ink, color: want.paper, height: "30px" },
            `${theme}: kind`,
          );
        }
        await main.keyboard.press("Escape");
        await drawer.waitFor({ state: "detached", timeout: 5000 });
      }
    }
  });

  desktopTest(
    "the capture dot is the success colour with its halo while capturing; the scope radios are a segmented choice",
    async (session) => {
      const { main } = session;
      await ready(main);
      const dot = main.locator(".capture .live");
      await dot.waitFor({ timeout: 5000 });
      for (const theme of themes) {
        await useTheme(session, theme);
        const look = await styleOf(dot, "background-color", "box-shadow", "width");
        assert.equal(look["background-color"], await colour(main, "var(--color-success)"), theme);
        assert.equal(look.width, "7px");
        assert.match(look["box-shadow"], /4px/);
      }
      // The No Caching scope: a segmented choice whose chosen side is paper on the paper-3 track.
      await main.getByRole("button", { name: "Edit No Caching scope" }).click();
      const scope = main.locator(".no-caching-mode");
      await scope.waitFor({ timeout: 5000 });
      for (const theme of themes) {
        await useTheme(session, theme);
        assert.equal(
          (await styleOf(scope, "background-color"))["background-color"],
          await colour(main, "var(--color-paper-3)"),
        );
        const chosen = await styleOf(scope.locator("label.active"), "background-color", "font-weight");
        assert.deepEqual(
          chosen,
          { "background-color": await colour(main, "var(--color-paper)"), "font-weight": "600" },
          theme,
        );
      }
      await main.keyboard.press("Escape");
      await scope.waitFor({ state: "detached", timeout: 5000 });
      await page$.captureButton(main).click();
      await expectCount(dot, 0);
    },
  );
});

describe("workspace with wide values", () => {
  desktopTest(
    "5-digit numbers, 1024.1 KB and rule chips fit their columns; at 900 px the sidebar shows icons only",
    async (session) => {
      const { main } = session;
      const file = path.join(session.dirs.root, "flows.har");
      const count = 10001;
      await writeHar(file, count, (entry, i) => {
        if (i !== count - 1) return;
        // The newest: 1024.1 KB of response.
        const text = "x".repeat(1048678);
        Object.assign(entry.response.content, { text, size: text.length });
        entry.response.bodySize = text.length;
      });
      const imported = await session.invoke("import_har", { path: file });
      assert.ok(imported.ok, imported.error);
      await fs.rm(file);
      // A flow that a rule answered, at the top.
      await session.invoke("save_rule", {
        rule: {
          id: "m",
          name: "teapot",
          kind: "mock",
          pattern: "127.0.0.1*",
          target: '{"status":418,"headers":[],"body":"t","delayMs":0,"disconnect":false}',
          enabled: true,
        },
      });
      // The Rules column shown as well, as a user would through the column menu.
      await main.evaluate(() => {
        const hidden = ["name", "path", "domain", "port", "origin", "cookie", "setCookie", "requestSize", "started"];
        localStorage.setItem("brelvo.table.view.v3", JSON.stringify({ widths: {}, hidden }));
      });
      await main.reload();
      await ready(main);
      const mocked = await session.curl(upstream.url("/json?q=mocked"));
      assert.equal(mocked.status, 418, mocked.stderr);
      const top = main.locator('.flow-row[row-index="0"]');
      await expectText(top, "#10002", 15000);
      await expectText(main.locator(".flow-row").filter({ hasText: "#10001" }), "1024.1 KB");
      const cut = () =>
        main.evaluate(() => {
          const out = [];
          for (const row of [...document.querySelectorAll(".flow-row")].slice(0, 6)) {
            for (const id of ["seq", "status", "size", "time", "rules"]) {
              const cell = row.querySelector(`[col-id="${id}"]`);
              if (!cell) continue;
              for (const part of [cell, ...cell.querySelectorAll(".traffic-cell-text, .cell-tag, .rule-chip")]) {
                if (part.scrollWidth > part.clientWidth) out.push(`${id} "${part.textContent}"`);
              }
            }
          }
          return out;
        });
      await eventually(async () => assert.deepEqual(await cut(), []));
      const chip = top.locator('[col-id="rules"] .rule-chip');
      await expectCount(chip, 1);
      assert.ok(await chip.isVisible());

      await main.setViewportSize({ width: 900, height: 700 });
      const sidebar = main.locator(".traffic-sidebar");
      await eventually(async () => assert.equal(Math.round((await sidebar.boundingBox()).width), 58));
      await eventually(async () => {
        const shown = await sidebar.evaluate((nav) =>
          [...nav.querySelectorAll("*")]
            .filter((element) => element.getClientRects().length > 0 && element.childElementCount === 0)
            // Letter tiles standing in for site icons are icons.
            .filter((element) => !element.closest(".domain-favicon"))
            .filter(
              (element) => element.textContent.trim() !== "" && getComputedStyle(element).color !== "rgba(0, 0, 0, 0)",
            )
            .map((element) => element.textContent.trim()),
        );
        assert.deepEqual(shown, [], "no words in the 58 px sidebar");
      });
      const overflow = await main.evaluate(() => ({
        page: document.documentElement.scrollWidth - window.innerWidth,
        workspace: document.querySelector(".workspace").scrollWidth - document.querySelector(".workspace").clientWidth,
      }));
      assert.deepEqual(overflow, { page: 0, workspace: 0 });
    },
    { timeout: 180000 },
  );
});
