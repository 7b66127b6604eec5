// The auxiliary windows' surfaces in the real application, read as computed
// styles in both themes so that a missing rule fails here, and the update
// window of a program without an update address.
import assert from "node:assert/strict";
import { desktopTest, eventually, expectAttribute, expectCount, expectText, page$, ready } from "./lib/checks.mjs";
import { tokenColor } from "./lib/app.mjs";

// The computed colour of a token, as the page resolves it.
export // Selected computed properties of the first element matching `selector`.
function styleOf(page, selector, names) {
  return page.evaluate(
    ([sel, props]) => {
      const el = document.querySelector(sel);
      if (!el) return null;
      const style = getComputedStyle(el);
      return Object.fromEntries(props.map((p) => [p, style.getPropertyValue(p)]));
    },
    [selector, names],
  );
}

// Writes the theme from `writer`; every other window follows through the
// storage event, and `writer` itself is opened again to apply it.
async function useTheme(session, writer, theme) {
  await writer.evaluate((scheme) => {
    const record = JSON.parse(localStorage.getItem("brelvo-preferences") ?? "{}") ?? {};
    localStorage.setItem("brelvo-preferences", JSON.stringify({ ...record, theme: scheme }));
  }, theme);
  await writer.reload();
  for (const page of [session.main, session.settings, session.updater])
    await expectAttribute(page$.root(page), "data-theme", theme, 10000);
}

async function openWindow(session, label) {
  const answer = await session.invoke("open_aux_window", { label });
  assert.ok(answer.ok, answer.error);
  await eventually(async () => {
    const windows = await session.windows();
    assert.equal(windows.windows.find((w) => w.label === label)?.visible, true);
  });
}

desktopTest(
  "without an update address the updater says updates are not configured, in both languages",
  async (session) => {
    const { main, updater } = session;
    await ready(main);
    await openWindow(session, "updater");
    const dialog = updater.locator(".update-dialog");
    await expectText(dialog.locator("h2"), "Updates are not configured", 10000);
    await expectText(dialog.locator("#update-description"), "has no update address");
    assert.equal(await dialog.getByText("Brelvo is up to date").count(), 0);
    await expectCount(dialog.locator(".update-primary"), 0);
    await expectCount(dialog.locator(".update-version-badge"), 0);
    // The banner stays empty: nothing was found.
    assert.equal(await main.evaluate(() => localStorage.getItem("brelvo-update-banner")), "");

    await session.settings.evaluate(() => localStorage.setItem("brelvo-language", "zh-CN"));
    await expectAttribute(page$.root(updater), "lang", "zh-CN", 15000);
    await expectText(dialog.locator("h2"), "未配置更新");
    await expectText(dialog.locator("#update-description"), "未设置更新地址");
    await expectText(dialog.locator(".update-secondary"), "关闭");
    await expectCount(dialog.locator(".update-primary"), 0);
  },
);

for (const theme of ["light", "dark"]) {
  desktopTest(`the update window is laid out as designed (${theme})`, async (session) => {
    const { main, updater } = session;
    await ready(main);
    await useTheme(session, main, theme);
    await openWindow(session, "updater");
    await updater.setViewportSize({ width: 560, height: 620 });
    await expectText(updater.locator(".update-dialog h2"), "Updates are not configured", 10000);
    const content = await styleOf(updater, ".update-content", [
      "padding-top",
      "padding-right",
      "padding-bottom",
      "flex-grow",
    ]);
    assert.deepEqual(content, {
      "padding-top": "28px",
      "padding-right": "28px",
      "padding-bottom": "24px",
      "flex-grow": "1",
    });
    const card = await styleOf(updater, ".update-version-card", ["border-radius", "background-color", "padding-left"]);
    assert.equal(card["border-radius"], "12px");
    assert.equal(card["background-color"], await tokenColor(updater, "--color-paper-2"));
    const version = await styleOf(updater, ".update-version-card strong", ["font-family", "font-size", "font-weight"]);
    assert.match(version["font-family"], /mono/i);
    assert.equal(version["font-size"], "20px");
    assert.equal(version["font-weight"], "600");
    // The label sits above its value, and the card is no taller than its text.
    const boxes = await updater.evaluate(() => {
      const box = (sel) => document.querySelector(sel).getBoundingClientRect().toJSON();
      return {
        label: box(".update-version-card > div > span"),
        value: box(".update-version-card > div > strong"),
        card: box(".update-version-card"),
        footer: box(".update-dialog-footer"),
      };
    });
    assert.ok(boxes.label.bottom <= boxes.value.top + 1, JSON.stringify(boxes));
    assert.ok(boxes.card.height < 120, `the version card is ${boxes.card.height}px tall`);
    assert.ok(boxes.footer.bottom >= 619, "the footer closes the window");
    const heading = await styleOf(updater, ".update-heading h2", ["font-size", "font-weight"]);
    assert.deepEqual(heading, { "font-size": "23px", "font-weight": "650" });
    const button = await styleOf(updater, ".update-secondary", [
      "border-radius",
      "min-height",
      "font-size",
      "background-color",
    ]);
    assert.deepEqual(
      { ...button, "background-color": undefined },
      { "border-radius": "8px", "min-height": "34px", "font-size": "12px", "background-color": undefined },
    );
    assert.equal(button["background-color"], await tokenColor(updater, "--color-paper"));
    const footer = await styleOf(updater, ".update-dialog-footer", ["padding-top", "padding-left", "background-color"]);
    assert.equal(footer["padding-top"], "18px");
    assert.equal(footer["padding-left"], "24px");
    assert.equal(footer["background-color"], await tokenColor(updater, "--color-paper-2"));
  });

  desktopTest(`the preferences cards and controls have their surfaces (${theme})`, async (session) => {
    const { main, settings } = session;
    await ready(main);
    await useTheme(session, main, theme);
    await openWindow(session, "settings");
    await settings.locator(".preference-row select").first().waitFor();
    const scroll = await styleOf(settings, ".preferences-scroll", ["padding-top", "padding-right", "padding-bottom"]);
    assert.deepEqual(scroll, { "padding-top": "20px", "padding-right": "24px", "padding-bottom": "28px" });
    const row = await styleOf(settings, ".preference-card > h3 + .preference-row", [
      "min-height",
      "padding-left",
      "border-top-left-radius",
      "background-color",
    ]);
    assert.equal(row["min-height"], "54px");
    assert.equal(row["padding-left"], "14px");
    assert.equal(row["border-top-left-radius"], "9px");
    assert.equal(row["background-color"], await tokenColor(settings, "--color-paper-2"));
    const select = await styleOf(settings, ".preference-row select", [
      "appearance",
      "height",
      "border-top-left-radius",
      "background-color",
      "color",
    ]);
    assert.equal(select.appearance, "none");
    assert.equal(select.height, "32px");
    assert.equal(select["border-top-left-radius"], "7px");
    assert.equal(select["background-color"], await tokenColor(settings, "--color-paper"));
    const button = await styleOf(settings, ".preference-row button", [
      "border-top-left-radius",
      "background-color",
      "height",
    ]);
    assert.equal(button["border-top-left-radius"], "7px");
    assert.equal(button.height, "30px");
    assert.equal(button["background-color"], await tokenColor(settings, "--color-paper"));
  });
}

desktopTest(
  "the settings window's own close control sits atop its navigation and hides the window",
  async (session) => {
    const { main, settings } = session;
    await ready(main);
    await openWindow(session, "settings");
    const close = settings.locator(".preferences-nav .mac-window-controls .mac-window-close");
    await close.waitFor();
    const box = await close.boundingBox();
    assert.ok(box.x < 40 && box.y < 40, `the close control is at ${box.x}, ${box.y}`);
    const look = await styleOf(settings, ".preferences-nav .mac-window-close", ["width", "background-color"]);
    assert.equal(look.width, "14px");
    assert.equal(look["background-color"], "rgb(255, 95, 87)");
    await close.click();
    await eventually(async () => {
      const windows = await session.windows();
      assert.equal(windows.windows.find((w) => w.label === "settings")?.visible, false);
    });
  },
);
