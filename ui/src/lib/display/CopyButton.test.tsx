import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { CopyButton } from "./CopyButton";

describe("CopyButton", () => {
  it.each([
    [undefined, 'class="mini-copy"'],
    ["inline", 'class="mini-copy inline"'],
  ])("with class %j renders %s and the label as tooltip and name", (className, classAttr) => {
    const html = renderToStaticMarkup(<CopyButton text="x" label="Copy URL" className={className} />);
    expect(html).toContain(classAttr);
    expect(html).toContain('title="Copy URL"');
    expect(html).toContain('aria-label="Copy URL"');
    expect(html).toContain("lucide-copy");
  });
});
