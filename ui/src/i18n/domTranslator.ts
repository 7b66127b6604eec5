// Rewrites the rendered English texts of the document (text nodes and three
// attributes) into Chinese, and puts the English back for "en". Records are
// weak, keyed by node, and outlive a translator so that the next one can
// restore what the previous one replaced.
import type { Locale } from "./language.ts";
import { translateValue, type TranslationRecord } from "./translatePhrase.ts";

export const TRANSLATED_ATTRIBUTES = ["title", "aria-label", "placeholder"] as const;
// A subtree whose texts come from the dictionaries carries this attribute
// with the value "true"; the translator never reads or writes inside it.
export const SKIP_ATTRIBUTE = "data-localized";
// Captured data (grid cells, URLs, header names and values, bodies, notes,
// query text) carries this attribute with the value "true" and is skipped
// the same way: a path "/api/Clear" must keep its bytes, never read 清空.
export const CAPTURED_DATA_ATTRIBUTE = "data-captured";
/** Props that mark an element's content as captured data: `<span {...capturedData}>`. */
export const capturedData = { [CAPTURED_DATA_ATTRIBUTE]: "true" } as const;

const ELEMENT_NODE = 1;
const TEXT_NODE = 3;

// Elements whose text children are not display text: a text area's text is
// its editable value (a rewritten body would be sent as edited), and
// scripts and styles are code. Their attributes are still translated.
const OPAQUE_ELEMENTS = new Set(["TEXTAREA", "SCRIPT", "STYLE"]);

function isOpaque(element: Element | null): boolean {
  return element !== null && OPAQUE_ELEMENTS.has(element.tagName?.toUpperCase());
}

const textRecords = new WeakMap<Node, TranslationRecord>();
const attributeRecords = new WeakMap<Element, Map<string, TranslationRecord>>();

function carriesSkipMark(element: Element): boolean {
  return element.getAttribute(SKIP_ATTRIBUTE) === "true" || element.getAttribute(CAPTURED_DATA_ATTRIBUTE) === "true";
}

function insideSkippedSubtree(element: Element | null): boolean {
  for (let e = element; e; e = e.parentElement) {
    if (carriesSkipMark(e)) return true;
  }
  return false;
}

function translateText(node: CharacterData, locale: Locale): void {
  const current = node.data;
  const next = translateValue(current, textRecords.get(node), locale);
  if (next.target === current) return;
  textRecords.set(node, next);
  node.data = next.target;
}

function translateAttributes(element: Element, locale: Locale): void {
  let records = attributeRecords.get(element);
  for (const name of TRANSLATED_ATTRIBUTES) {
    const current = element.getAttribute(name);
    if (current === null) continue;
    const next = translateValue(current, records?.get(name), locale);
    if (next.target === current) continue;
    if (!records) {
      records = new Map();
      attributeRecords.set(element, records);
    }
    records.set(name, next);
    element.setAttribute(name, next.target);
  }
}

// The ancestors were checked by the caller; each element checks only itself.
function walk(node: Node, locale: Locale): void {
  if (node.nodeType === TEXT_NODE) {
    translateText(node as CharacterData, locale);
    return;
  }
  if (node.nodeType !== ELEMENT_NODE) return;
  const element = node as Element;
  if (carriesSkipMark(element)) return;
  translateAttributes(element, locale);
  if (isOpaque(element)) return;
  for (let child = element.firstChild; child; child = child.nextSibling) walk(child, locale);
}

// Translates `node` and everything inside it for `locale`, unless it lies
// in a subtree marked as already localized.
export function translateNode(node: Node, locale: Locale): void {
  const element = node.nodeType === ELEMENT_NODE ? (node as Element) : node.parentElement;
  if (insideSkippedSubtree(element)) return;
  if (node.nodeType === TEXT_NODE && isOpaque(element)) return;
  walk(node, locale);
}

// Walks the body once, then follows every later change until the returned
// stop operation disconnects the observer. Our own writes come back as
// changes too; they find the stored target and write nothing.
export function startDomTranslator(locale: Locale): () => void {
  if (typeof document === "undefined" || !document.body || typeof MutationObserver === "undefined") {
    return () => {};
  }
  const body = document.body;
  translateNode(body, locale);
  const observer = new MutationObserver((mutations) => {
    for (const mutation of mutations) {
      if (mutation.type === "childList") {
        mutation.addedNodes.forEach((added) => translateNode(added, locale));
      } else {
        translateNode(mutation.target, locale);
      }
    }
  });
  observer.observe(body, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
    attributeFilter: [...TRANSLATED_ATTRIBUTES],
  });
  return () => observer.disconnect();
}
