import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { searchText } from "../bodyClass";
import { markMatches, MARKED_MATCHES } from "./BodyViewer";

const marked = (text: string, query: string, active = 0) => {
  const result = searchText(text, query, false);
  if (!result.ok) throw new Error(result.error);
  return renderToStaticMarkup(<pre>{markMatches(text, result.matches, active)}</pre>);
};

describe("search marks", () => {
  it.each([
    [
      "plain text",
      "a<b>a",
      "a",
      0,
      '<pre><mark class="search-hit active">a</mark>&lt;b&gt;<mark class="search-hit">a</mark></pre>',
    ],
    [
      "the second match active",
      "xax",
      "x",
      1,
      '<pre><mark class="search-hit">x</mark>a<mark class="search-hit active">x</mark></pre>',
    ],
    [
      "markup in the body stays text",
      "<i>a</i>",
      "i",
      0,
      '<pre>&lt;<mark class="search-hit active">i</mark>&gt;a&lt;/<mark class="search-hit">i</mark>&gt;</pre>',
    ],
  ])("split %s into text and marks", (_, text, query, active, html) => {
    expect(marked(text, query, active)).toBe(html);
  });

  it("marks only the first matches past the cap and keeps every character", () => {
    const text = "ab".repeat(MARKED_MATCHES + 50);
    const html = marked(text, "a");
    expect(html.split("<mark").length - 1).toBe(MARKED_MATCHES);
    expect(html.replace(/<[^>]+>/g, "")).toBe(text);
  });
});
