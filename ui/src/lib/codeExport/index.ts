// Request code export: a captured request as a cURL command or a Node,
// Python, Go or Java program. Only text is generated; nothing is run.
//
//   codeExportTargets             {id, label} in menu order: curl "cURL",
//                                 node "Node fetch", python "Python (requests)",
//                                 go "Go (net/http)", java "Java (java.net.http)"
//   codeExport(flow, id)          the export text, or undefined for an unknown id
//   curlCommand(flow)             the cURL text
//   copySelectedRequestLabel(t)   palette title, "Copy Selected Request as " + label
import type { Flow } from "../types";
import { curlText } from "./curl";
import { goText } from "./go";
import { javaText } from "./java";
import { nodeText } from "./node";
import { pythonText } from "./python";
import { exportRequest, type ExportRequest } from "./request";

export type CodeExportId = "curl" | "node" | "python" | "go" | "java";

export interface CodeExportTarget {
  id: CodeExportId;
  label: string;
}

export const codeExportTargets: readonly CodeExportTarget[] = [
  { id: "curl", label: "cURL" },
  { id: "node", label: "Node fetch" },
  { id: "python", label: "Python (requests)" },
  { id: "go", label: "Go (net/http)" },
  { id: "java", label: "Java (java.net.http)" },
];

const writers: Record<CodeExportId, (request: ExportRequest) => string> = {
  curl: curlText,
  node: nodeText,
  python: pythonText,
  go: goText,
  java: javaText,
};

export function codeExport(flow: Flow, id: string): string | undefined {
  if (!Object.hasOwn(writers, id)) return undefined;
  return writers[id as CodeExportId](exportRequest(flow));
}

export function curlCommand(flow: Flow): string {
  return curlText(exportRequest(flow));
}

export function copySelectedRequestLabel(target: CodeExportTarget): string {
  return `Copy Selected Request as ${target.label}`;
}
