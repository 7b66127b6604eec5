// The shell's process interface, loaded on demand for a relaunch.
import { shellOp } from "./connection";

/** Restarts the application (the shell runs its exit handlers first). */
export async function relaunch(): Promise<void> {
  await shellOp<null>("process.relaunch");
}

/** Ends the application; the shell refuses it in every window. */
export async function exit(code = 0): Promise<void> {
  await shellOp<null>("process.exit", { code });
}
