import { describe, expect, it } from "vitest";
import { translateNode } from "./domTranslator.ts";

// Just enough of the DOM for the walk: node types, parents, children in
// order, attributes and text data.
class FakeNode {
  parentElement: FakeElement | null = null;
  children: FakeNode[] = [];
  constructor(readonly nodeType: number) {}
  get firstChild(): FakeNode | null {
    return this.children[0] ?? null;
  }
  get nextSibling(): FakeNode | null {
    const siblings = this.parentElement?.children ?? [];
    return siblings[siblings.indexOf(this) + 1] ?? null;
  }
}

class FakeText extends FakeNode {
  constructor(public data: string) {
    super(3);
  }
}

class FakeElement extends FakeNode {
  attributes = new Map<string, string>();
  tagName = "DIV";
  constructor(attrs: Record<string, string> = {}, children: FakeNode[] = []) {
    super(1);
    for (const [name, value] of Object.entries(attrs)) this.attributes.set(name, value);
    for (const child of children) this.append(child);
  }
  append(child: FakeNode) {
    child.parentElement = this;
    this.children.push(child);
  }
  getAttribute(name: string): string | null {
    return this.attributes.get(name) ?? null;
  }
  setAttribute(name: string, value: string) {
    this.attributes.set(name, value);
  }
}

const text = (data: string) => new FakeText(data);
const el = (attrs: Record<string, string>, ...children: FakeNode[]) => new FakeElement(attrs, children);
const walk = (node: FakeNode, locale: "en" | "zh-CN") => translateNode(node as unknown as Node, locale);

describe("translateNode", () => {
  it("translates text and the three attributes, then restores the English", () => {
    const label = text("  Save  ");
    const footer = text("1 loaded");
    const input = el({ title: "Close", "aria-label": "Search body", placeholder: "Filter…", "data-x": "Save" });
    const root = el({}, el({}, label), input, el({}, footer));

    walk(root, "zh-CN");
    expect(label.data).toBe("  保存  ");
    expect(footer.data).toBe("1 条已加载");
    expect(Object.fromEntries(input.attributes)).toEqual({
      title: "关闭",
      "aria-label": "搜索正文",
      placeholder: "筛选…",
      "data-x": "Save",
    });

    walk(root, "en");
    expect(label.data).toBe("  Save  ");
    expect(footer.data).toBe("1 loaded");
    expect(input.getAttribute("placeholder")).toBe("Filter…");
  });

  it("never touches a subtree marked as localized, reached from inside or above", () => {
    const inner = text("Close");
    const banner = el({ "data-localized": "true", title: "Save" }, el({}, inner));
    const root = el({}, banner);

    walk(root, "zh-CN");
    walk(inner, "zh-CN");
    expect(inner.data).toBe("Close");
    expect(banner.getAttribute("title")).toBe("Save");
  });

  it("follows a text the page changes while in Chinese", () => {
    const label = text("Save");
    walk(el({}, label), "zh-CN");
    label.data = "Cancel";
    walk(label, "zh-CN");
    expect(label.data).toBe("取消");
    walk(label, "en");
    expect(label.data).toBe("Cancel");
  });

  it("leaves a text area's value alone but translates its attributes", () => {
    const value = text("Error 500");
    const area = el({ placeholder: "Request body" }, value);
    area.tagName = "TEXTAREA";
    walk(el({}, area), "zh-CN");
    walk(value, "zh-CN");
    expect(value.data).toBe("Error 500");
    expect(area.getAttribute("placeholder")).toBe("请求正文");
  });

  it("translates an unmarked text, never one marked as captured data", () => {
    const label = text("Connection");
    const header = text("Connection");
    const path = text("/api/Clear");
    const bare = text("Clear");
    const cell = el({ "data-captured": "true", title: "Clear" }, el({}, path), bare);
    const root = el({}, el({}, label), el({ "data-captured": "true" }, header), cell);

    walk(root, "zh-CN");
    walk(bare, "zh-CN");
    walk(cell, "zh-CN");
    expect([label.data, header.data, path.data, bare.data]).toEqual(["连接", "Connection", "/api/Clear", "Clear"]);
    expect(cell.getAttribute("title")).toBe("Clear");
  });
});
