// Two classifications of a flow by its first content-type header (request
// headers first, so a request's own type decides before the response's):
//
//   contentCategory(flow)  display category of the type column, sidebar and
//                          quick view: one of displayCategories
//   searchTypeClass(flow)  class that the query's type: key compares against
//                          (the backend's six classes): one of searchTypeClasses
import { headerValue } from "./flowFlags";
import type { Flow } from "./types";

export const displayCategories = [
  "JSON",
  "Documents",
  "Scripts",
  "Stylesheets",
  "Images",
  "Fonts",
  "Media",
  "XML",
  "Text",
  "Other",
] as const;

export type DisplayCategory = (typeof displayCategories)[number];

export const searchTypeClasses = ["json", "images", "scripts", "stylesheets", "documents", "other"] as const;

export type SearchTypeClass = (typeof searchTypeClasses)[number];

type Classified = Pick<Flow, "path" | "requestHeaders" | "responseHeaders">;

// A path naming a .json resource, with or without a query after it.
function jsonPath(path: string | undefined): boolean {
  const lower = (path ?? "").toLowerCase();
  return lower.endsWith(".json") || lower.includes(".json?");
}

export function contentCategory(flow: Classified): DisplayCategory {
  const type = (headerValue(flow, "content-type") ?? "").toLowerCase().split(";")[0].trim();
  if (type.includes("json") || jsonPath(flow.path)) return "JSON";
  if (type.includes("html")) return "Documents";
  if (type.includes("javascript")) return "Scripts";
  if (type.includes("css")) return "Stylesheets";
  if (type.startsWith("image/")) return "Images";
  if (type.startsWith("font/") || type.includes("font")) return "Fonts";
  if (type.startsWith("audio/") || type.startsWith("video/")) return "Media";
  if (type.includes("xml")) return "XML";
  if (type.startsWith("text/") || type.includes("x-www-form-urlencoded")) return "Text";
  return "Other";
}

export function searchTypeClass(flow: Classified): SearchTypeClass {
  const type = (headerValue(flow, "content-type") ?? "").toLowerCase();
  if (type.includes("json") || jsonPath(flow.path)) return "json";
  if (type.startsWith("image/")) return "images";
  if (type.includes("javascript")) return "scripts";
  if (type.includes("css")) return "stylesheets";
  if (type.includes("html")) return "documents";
  return "other";
}
