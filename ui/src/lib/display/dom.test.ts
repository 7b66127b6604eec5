import { afterEach, describe, expect, it, vi } from "vitest";
import { copyText, isEditableTarget } from "./dom";

describe("isEditableTarget", () => {
  it.each<[unknown, boolean]>([
    [{ tagName: "INPUT" }, true],
    [{ tagName: "textarea" }, true],
    [{ tagName: "SELECT" }, true],
    [{ tagName: "DIV", isContentEditable: true }, true],
    [{ tagName: "DIV", isContentEditable: false }, false],
    [{ tagName: "BUTTON" }, false],
    [null, false],
    [undefined, false],
  ])("%j is %s", (target, editable) => {
    expect(isEditableTarget(target as EventTarget | null)).toBe(editable);
  });
});

describe("copyText", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("writes through the clipboard interface", async () => {
    const writeText = vi.fn(async () => {});
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    await copyText("hello");
    expect(writeText).toHaveBeenCalledWith("hello");
  });

  it("falls back to a temporary field and the copy command", async () => {
    const field = { value: "", style: {}, setAttribute: vi.fn(), select: vi.fn(), remove: vi.fn() };
    const execCommand = vi.fn(() => true);
    const appendChild = vi.fn();
    vi.stubGlobal("navigator", { clipboard: { writeText: async () => Promise.reject(new Error("denied")) } });
    vi.stubGlobal("document", { createElement: () => field, execCommand, body: { appendChild } });
    await copyText("fallback");
    expect(field.value).toBe("fallback");
    expect(appendChild).toHaveBeenCalledWith(field);
    expect(execCommand).toHaveBeenCalledWith("copy");
    expect(field.remove).toHaveBeenCalled();
  });

  it("never rejects", async () => {
    vi.stubGlobal("navigator", {});
    vi.stubGlobal("document", undefined);
    await expect(copyText("x")).resolves.toBeUndefined();
  });
});
