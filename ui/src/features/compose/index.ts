// The compose drawer: hand-written requests sent through the backend.
export { ComposeDrawer, type ComposeDrawerProps } from "./components/ComposeDrawer";
export { useComposeRequest } from "./api/composeWrites";
