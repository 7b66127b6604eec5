// Catches a rendering error of the inspector so that the rest of the window
// keeps working; "Try again" renders the panel afresh.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { trackError } from "../../../backend";
import { SKIP_ATTRIBUTE } from "../../../i18n";

interface State {
  error: Error | null;
}

export class InspectorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: Error, _info: ErrorInfo) {
    console.error("Inspector crashed:", error);
    trackError("inspector-boundary", error, { result: "crash" });
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <aside className="detail detail-empty">
        <div className="inspector-empty" role="alert">
          <b>Inspector error</b>
          <p>The inspector hit an error while rendering this flow. Rendered details were reset.</p>
          <code {...{ [SKIP_ATTRIBUTE]: "true" }}>{String(error.message || error)}</code>
          <button type="button" onClick={() => this.setState({ error: null })}>
            Try again
          </button>
        </div>
      </aside>
    );
  }
}
