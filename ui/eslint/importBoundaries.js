// The page's import layers, checked on every relative import:
//   app (and main.tsx) -> features -> shared (lib, backend, shell, i18n, prefs, style).
// Shared modules import no feature and no app module; a feature imports no
// app module; a feature is reached from outside only through its index.ts,
// so its folders stay its own to rearrange.
import path from "node:path";

const SHARED = new Set(["lib", "backend", "shell", "i18n", "prefs", "style"]);

// Where a file under src/ sits: its layer and, for a feature, its name and
// the path inside it.
export function placeOf(relative) {
  const parts = relative.split("/");
  if (parts[0] === "app") return { layer: "app" };
  if (parts[0] === "features" && parts.length > 1) {
    return { layer: "feature", feature: parts[1], inner: parts.slice(2).join("/") };
  }
  if (SHARED.has(parts[0])) return { layer: "shared" };
  return { layer: "root" };
}

const isIndex = (inner) => inner === "" || /^index(\.tsx?)?$/.test(inner);

// The reason an import from `from` to `to` (both places) breaks the layers, or null.
export function boundaryProblem(from, to) {
  if (from.layer === "shared" && (to.layer === "app" || to.layer === "feature")) {
    return `shared modules import no ${to.layer === "app" ? "app module" : "feature"}`;
  }
  if (from.layer === "feature" && to.layer === "app") return "a feature imports no app module";
  if (to.layer === "feature" && !(from.layer === "feature" && from.feature === to.feature) && !isIndex(to.inner)) {
    return `reach feature "${to.feature}" only through its index.ts`;
  }
  return null;
}

function srcRelative(file) {
  const normal = file.split(path.sep).join("/");
  const at = normal.lastIndexOf("/src/");
  return at < 0 ? null : normal.slice(at + "/src/".length);
}

const rule = {
  meta: {
    type: "problem",
    docs: { description: "Keep imports running app -> features -> shared" },
    schema: [],
    messages: { boundary: "{{reason}} ({{source}})" },
  },
  create(context) {
    const file = srcRelative(context.filename);
    if (file === null) return {};
    const from = placeOf(file);
    const check = (node) => {
      const source = node.source;
      if (!source || source.type !== "Literal" || typeof source.value !== "string") return;
      if (!source.value.startsWith(".")) return;
      const target = path.posix.normalize(path.posix.join(path.posix.dirname(file), source.value));
      if (target.startsWith("..")) return;
      const reason = boundaryProblem(from, placeOf(target));
      if (reason) context.report({ node: source, messageId: "boundary", data: { reason, source: source.value } });
    };
    return {
      ImportDeclaration: check,
      ExportNamedDeclaration: check,
      ExportAllDeclaration: check,
      ImportExpression: check,
    };
  },
};

export default { rules: { "import-boundaries": rule } };
