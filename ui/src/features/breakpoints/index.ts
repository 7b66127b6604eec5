// Paused exchanges: the floating panel that releases, edits or aborts them.
export { BreakpointPanel, BreakpointCard } from "./components/BreakpointPanel";
export { breakpointsQuery, useBreakpoints } from "./api/breakpointsQuery";
export { useBreakpointAction } from "./api/breakpointWrites";
