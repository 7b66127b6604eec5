// The two display helpers that touch the document.
//
//   isEditableTarget(target)  an INPUT, TEXTAREA or SELECT element, or
//                             content-editable: keyboard shortcuts skip it
//   copyText(text)            puts text on the clipboard; falls back to a
//                             temporary text field and the copy command;
//                             never rejects
export function isEditableTarget(target: EventTarget | null | undefined): boolean {
  if (!target || typeof target !== "object") return false;
  const element = target as Partial<HTMLElement>;
  const tag = typeof element.tagName === "string" ? element.tagName.toUpperCase() : "";
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || element.isContentEditable === true;
}

function copyThroughField(text: string): void {
  const field = document.createElement("textarea");
  field.value = text;
  field.setAttribute("readonly", "");
  field.style.position = "fixed";
  field.style.opacity = "0";
  document.body.appendChild(field);
  try {
    field.select();
    document.execCommand("copy");
  } finally {
    field.remove();
  }
}

export async function copyText(text: string): Promise<void> {
  try {
    if (!globalThis.navigator?.clipboard) throw new Error("no clipboard");
    await globalThis.navigator.clipboard.writeText(text);
  } catch {
    try {
      copyThroughField(text);
    } catch {
      // nothing more to try; the copy simply did not happen
    }
  }
}
