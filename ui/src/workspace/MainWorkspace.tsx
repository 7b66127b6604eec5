// The main window's workspace; the page root mounts it for the "main" window.
export function MainWorkspace() {
  return <main className="workspace" />;
}
