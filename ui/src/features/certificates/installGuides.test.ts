import { describe, expect, it } from "vitest";
import {
  certificatePanel,
  DESKTOP_GUIDE,
  GUIDE_PANELS,
  INSTALL_GUIDES,
  messageIsError,
  panelTitle,
  SUCCESS_MESSAGES,
} from "./installGuides";
import { toolText } from "../../i18n";
import { checkFilePath } from "../../lib";

describe("certificate panels", () => {
  it.each([
    ["mac", "Install Certificate on This Computer"],
    ["custom", "Add Custom Certificate"],
    ["export", "Export Certificate"],
    ["reset", "Reset All Brelvo Certificates"],
    ["ios", "Install Certificate on iOS"],
    ["firefox", "Install Certificate in Firefox"],
  ])("the menu name %s opens the panel titled %j", (name, title) => {
    const panel = certificatePanel(name);
    expect(panel).toBe(name);
    expect(panelTitle(panel!)).toBe(title);
  });

  it.each([["linux"], [""], ["MAC"], [null], [3]])("refuses the menu payload %j", (name) => {
    expect(certificatePanel(name)).toBeNull();
  });

  it("gives every guide, the desktop one included, exactly four steps", () => {
    for (const guide of [...GUIDE_PANELS.map((panel) => INSTALL_GUIDES[panel]), DESKTOP_GUIDE]) {
      expect(guide.steps).toHaveLength(4);
      for (const step of guide.steps) expect(step.trim()).not.toBe("");
    }
  });

  it("names no platform's keychain or Mac in the guides for this computer", () => {
    const texts = [...GUIDE_PANELS.flatMap((panel) => INSTALL_GUIDES[panel].steps), ...DESKTOP_GUIDE.steps];
    for (const text of texts) expect(text).not.toMatch(/\bMac\b|keychain/);
  });

  it.each([
    ["Export failed: No such file or directory", true],
    ["Failed to launch the keychain tool: x", true],
    ["certutil ERROR: bad database", true],
    ["Certificate file does not exist", false],
    ["Only PEM certificates are supported", false],
    ["Use an absolute file path", false],
    ["Certificate exported to the destination folder.", false],
  ])("%j takes the error style: %s", (text, error) => {
    expect(messageIsError(text)).toBe(error);
  });
});

describe("certificate panel texts in Chinese", () => {
  it("has a Chinese text for every guide, title and result", () => {
    const texts = [
      ...GUIDE_PANELS.flatMap((panel) => [INSTALL_GUIDES[panel].title, ...INSTALL_GUIDES[panel].steps]),
      DESKTOP_GUIDE.title,
      ...DESKTOP_GUIDE.steps,
      ...Object.values(SUCCESS_MESSAGES),
      checkFilePath(""),
      checkFilePath("relative.pem"),
    ];
    for (const text of texts) expect(toolText(text, "zh-CN"), text).not.toBe(text);
  });
});
