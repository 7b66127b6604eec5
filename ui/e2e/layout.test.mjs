// The main window's layout in the real application: column widths with the
// bundled faces, the empty list, and the window-width rules.
import assert from "node:assert/strict";
import path from "node:path";
import fs from "node:fs/promises";
import { writeHar } from "./lib/har.mjs";
import { desktopTest, eventually, expectCount, expectText, page$, ready } from "./lib/checks.mjs";

const contentTypes = ["application/json", "text/html", "application/javascript", "text/css", "image/png"];

// Stores `count` flows whose values are as wide as the columns usually
// see: 4-digit sequence numbers, durations of seconds, sizes of kilobytes,
// every content class.
async function storeFlows(session, count) {
  const file = path.join(session.dirs.root, "flows.har");
  await writeHar(file, count, (entry, i) => {
    const type = contentTypes[i % contentTypes.length];
    const text = "x".repeat(900 + ((i * 131) % 20000));
    entry.time = 1000 + ((i * 37) % 9000);
    entry.response.headers = [{ name: "Content-Type", value: type }];
    Object.assign(entry.response.content, { mimeType: type, text, size: text.length });
    entry.response.bodySize = text.length;
  });
  const imported = await session.invoke("import_har", { path: file });
  assert.ok(imported.ok, `import_har failed: ${imported.error}`);
  await fs.rm(file);
}

// Shows the Started column as well as the default ones, as a user would
// through the column menu (the view is read when the window opens).
async function showStarted(page) {
  await page.evaluate(() => {
    const hidden = ["name", "path", "domain", "port", "origin", "cookie", "setCookie", "requestSize", "rules"];
    localStorage.setItem("brelvo.table.view.v3", JSON.stringify({ widths: {}, hidden }));
  });
  await page.reload();
}

// The cells of the given columns in the first rows whose text is cut.
function clippedCells(page, columns, rows) {
  return page.evaluate(
    ([ids, rowCount]) => {
      const cut = [];
      const shown = [...document.querySelectorAll(".flow-row")]
        .sort((a, b) => Number(a.getAttribute("row-index")) - Number(b.getAttribute("row-index")))
        .slice(0, rowCount);
      for (const row of shown) {
        for (const id of ids) {
          const cell = row.querySelector(`[col-id="${id}"]`);
          if (!cell) {
            cut.push(`${id}: no cell`);
            continue;
          }
          const text = cell.querySelector(".traffic-cell-text, .cell-tag") ?? cell;
          if (text.scrollWidth !== text.clientWidth || cell.scrollWidth !== cell.clientWidth)
            cut.push(`${id} "${text.textContent}": ${text.scrollWidth} in ${text.clientWidth}`);
        }
      }
      return { cut, rows: shown.length };
    },
    [columns, rows],
  );
}

// Whether two boxes share any area.
const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

// The window never scrolls sideways as a whole.
async function expectNoSidewaysScroll(page, where) {
  const { scrollX, scrollWidth, innerWidth } = await page.evaluate(() => ({
    scrollX: window.scrollX,
    scrollWidth: document.documentElement.scrollWidth,
    innerWidth: window.innerWidth,
  }));
  assert.equal(scrollX, 0, `${where}: the window scrolled sideways`);
  assert.ok(scrollWidth <= innerWidth, `${where}: content ${scrollWidth} px wide in a ${innerWidth} px window`);
}

desktopTest(
  "at 1440×900 with 2,000 flows no value of the default columns is cut",
  async (session) => {
    const page = session.main;
    await storeFlows(session, 2000);
    await showStarted(page);
    await ready(page);
    await expectText(page$.footer(page), "2000 loaded", 15000);
    // The bundled faces are the ones drawn.
    await eventually(async () => {
      const loaded = await page.evaluate(() =>
        [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family),
      );
      assert.ok(loaded.includes("Inter Variable") && loaded.includes("JetBrains Mono Variable"), `loaded: ${loaded}`);
    });
    const columns = ["seq", "status", "type", "size", "time", "started"];
    await eventually(async () => {
      const { cut, rows } = await clippedCells(page, columns, 12);
      assert.ok(rows >= 12, `only ${rows} rows shown`);
      assert.deepEqual(cut, []);
    });
  },
  { withAuxWindows: false },
);

desktopTest(
  "the empty list shows only its own empty state",
  async (session) => {
    const page = session.main;
    await ready(page);
    const grid = page.locator(".traffic-grid");
    await expectText(grid, "Listening for requests");
    await expectCount(page$.rows(page), 0);
    // No overlay of the grid library, now or after the first polls.
    await page.waitForTimeout(1200);
    const overlays = await grid
      .locator(".ag-overlay")
      .evaluateAll((nodes) => nodes.map((node) => node.textContent.trim()).filter(Boolean));
    assert.deepEqual(overlays, []);
    const text = (await grid.innerText()).replace(/\s+/g, " ").trim();
    assert.ok(!/No Rows|Loading/i.test(text), `grid text: ${text}`);
  },
  { withAuxWindows: false },
);

desktopTest(
  "the window-width rules: narrow sidebar, inspector over the list, hidden sidebar",
  async (session) => {
    const page = session.main;
    await storeFlows(session, 30);
    await page.reload();
    await ready(page);
    const sidebar = page.locator(".traffic-sidebar");
    const traffic = page.locator("section.traffic");
    const inspector = page.locator(".inspector-column");
    const search = page$.search(page);
    const box = async (locator) => {
      const found = await locator.boundingBox();
      assert.ok(found, `${locator} is not shown`);
      return found;
    };

    // Open the inspector on the first row.
    await page$.rows(page).first().locator('[col-id="host"]').click();
    await eventually(async () => assert.ok((await box(inspector)).width > 200));

    // 1024: side by side, the capture strip clear of the inspector's head.
    await page.setViewportSize({ width: 1024, height: 768 });
    await eventually(async () => {
      const strip = await box(page.locator(".capture"));
      const head = await box(page.locator(".inspector-column .detail-head"));
      assert.ok(
        !overlap(strip, head),
        `capture strip ${JSON.stringify(strip)} over inspector head ${JSON.stringify(head)}`,
      );
      assert.ok((await box(traffic)).x + (await box(traffic)).width <= (await box(inspector)).x + 1);
    });
    await search.focus();
    await expectNoSidewaysScroll(page, "1024 px, search focused");

    // 900: a 58 px sidebar and the inspector lying over the list.
    await page.setViewportSize({ width: 900, height: 700 });
    await eventually(async () => {
      assert.equal(Math.round((await box(sidebar)).width), 58);
      const list = await box(traffic);
      const over = await box(inspector);
      assert.ok(over.x < list.x + list.width - 100, "the inspector does not lie over the list");
      assert.equal(Math.round(over.x + over.width), 900);
      assert.equal(await inspector.evaluate((node) => getComputedStyle(node).position), "absolute");
    });
    await search.focus();
    await expectNoSidewaysScroll(page, "900 px, search focused");

    // 640: no sidebar; the list keeps the window's width.
    await page.setViewportSize({ width: 640, height: 600 });
    await eventually(async () => {
      assert.equal(await sidebar.isVisible(), false);
      assert.ok((await box(traffic)).x < 1);
    });
    await search.focus();
    await search.fill("host:");
    await expectNoSidewaysScroll(page, "640 px, search focused with suggestions");
    await search.fill("");

    // Widened again, the sidebar comes back at its own width.
    await page.setViewportSize({ width: 1440, height: 900 });
    await eventually(async () => assert.equal(Math.round((await box(sidebar)).width), 202));
    await expectNoSidewaysScroll(page, "1440 px");
  },
  { withAuxWindows: false },
);

// Every element above `selector`, up to the document, whose content is scrolled,
// with how far: only the preferences' own scroll area may be.
function scrolledAncestors(page, selector) {
  return page.evaluate((sel) => {
    const scrolled = [];
    for (let node = document.querySelector(sel)?.parentElement; node; node = node.parentElement) {
      if (node.scrollTop || node.scrollLeft)
        scrolled.push(`${node.tagName.toLowerCase()}.${node.className}: ${node.scrollTop},${node.scrollLeft}`);
    }
    const doc = document.scrollingElement;
    if (doc && (doc.scrollTop || doc.scrollLeft || window.scrollY)) scrolled.push(`document: ${doc.scrollTop}`);
    return scrolled;
  }, selector);
}

desktopTest("the settings window scrolls its preferences area only, whatever takes focus", async (session) => {
  const { settings } = session;
  await session.invoke("open_aux_window", { label: "settings" });
  await settings.bringToFront();
  const area = settings.locator(".preferences-scroll");
  const head = settings.locator(".preferences-head");
  for (const [width, height] of [
    [780, 620],
    [560, 360],
  ]) {
    await settings.setViewportSize({ width, height });
    for (const section of ["General", "Appearance", "Privacy", "Advanced"]) {
      await settings.locator(".preferences-nav nav button", { hasText: section }).click();
      await expectText(settings.locator("#proxy-settings-title"), section);
      const headTop = (await head.boundingBox()).y;
      // The lowest control of the section takes focus, by keyboard as by click.
      const last = area.locator("input, select, button, textarea").last();
      await last.focus();
      await settings.keyboard.press("Shift+Tab");
      await settings.keyboard.press("Tab");
      const where = `${section} at ${width}×${height}`;
      assert.deepEqual(await scrolledAncestors(settings, ".preferences-scroll"), [], where);
      assert.equal((await head.boundingBox()).y, headTop, `${where}: the header moved`);
      // The dialog fills the window and no more; the area scrolls inside it.
      const dialog = await settings.locator(".preferences-dialog").boundingBox();
      assert.deepEqual([dialog.y, dialog.height], [0, height], where);
      const sizes = await area.evaluate((node) => ({
        scroll: node.scrollHeight,
        client: node.clientHeight,
        bottom: node.getBoundingClientRect().bottom,
      }));
      assert.ok(sizes.bottom <= height + 0.5, `${where}: the area ends below the window (${sizes.bottom})`);
      if (sizes.scroll > sizes.client) {
        // The focused control was brought into view by the area itself.
        const control = await last.boundingBox();
        assert.ok(control.y + control.height <= height + 0.5, `${where}: focused control off screen`);
      }
    }
  }
});
