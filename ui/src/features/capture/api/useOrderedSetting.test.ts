import { describe, expect, it } from "vitest";
import { MutationObserver, QueryClient, QueryObserver } from "@tanstack/react-query";
import { pendingCommits, settingCommitOptions, shownSetting } from "./useOrderedSetting";

// A backend call that settles when the test says so.
function deferred() {
  let settle!: (ok: boolean) => void;
  const promise = new Promise<void>((resolve, reject) => {
    settle = (ok) => (ok ? resolve() : reject(new Error("refused")));
  });
  return { promise, settle };
}

const key = ["switch"] as const;
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

// A setting whose read and commits are driven step by step.
function harness(readAnswer?: Promise<string>) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const sent: string[] = [];
  const calls = new Map<string, ReturnType<typeof deferred>>();
  const errors: unknown[] = [];
  const send = (value: string) => {
    sent.push(value);
    const call = deferred();
    calls.set(value, call);
    return call.promise;
  };
  if (readAnswer) {
    new QueryObserver(client, { queryKey: key, queryFn: () => readAnswer, staleTime: Infinity }).subscribe(() => {});
  }
  const commit = (value: string) =>
    new MutationObserver(
      client,
      settingCommitOptions(client, key, send, (e) => errors.push(e)),
    )
      .mutate(value)
      .catch(() => {});
  const shown = () =>
    shownSetting(
      pendingCommits<string>(client.getMutationCache().findAll({ mutationKey: [...key, "commit"], status: "pending" })),
      client.getQueryData<string>(key),
      "base",
    );
  return { client, sent, calls, errors, commit, shown };
}

describe("ordered setting commits", () => {
  it.each([
    { name: "success keeps the new value", steps: [["a", true]], shown: "a" },
    { name: "the only commit fails", steps: [["a", false]], shown: "base" },
    {
      name: "later success, earlier failure",
      steps: [
        ["a", false],
        ["b", true],
      ],
      shown: "b",
    },
    {
      name: "earlier success, later failure",
      steps: [
        ["a", true],
        ["b", false],
      ],
      shown: "a",
    },
    {
      name: "both fail",
      steps: [
        ["a", false],
        ["b", false],
      ],
      shown: "base",
    },
  ] as const)("$name", async ({ steps, shown }) => {
    const h = harness();
    for (const [value] of steps) void h.commit(value);
    await flush();
    expect(h.shown()).toBe(steps[steps.length - 1][0]);
    for (const [value, ok] of steps) {
      await flush();
      h.calls.get(value)?.settle(ok);
      await flush();
    }
    expect(h.shown()).toBe(shown);
    expect(h.errors).toHaveLength(steps.filter(([, ok]) => !ok).length);
  });

  it("sends a commit only after the one before it has settled", async () => {
    const h = harness();
    void h.commit("a");
    void h.commit("b");
    await flush();
    expect(h.sent).toEqual(["a"]);
    // While "a" is under way the newest commit is shown.
    expect(h.shown()).toBe("b");
    h.calls.get("a")?.settle(false);
    await flush();
    expect(h.sent).toEqual(["a", "b"]);
    expect(h.shown()).toBe("b");
  });

  it("drops a read answer that arrives after a commit was begun", async () => {
    const read = deferred();
    const h = harness(read.promise.then(() => "stale"));
    await flush();
    void h.commit("fresh");
    await flush();
    read.settle(true);
    h.calls.get("fresh")?.settle(true);
    await flush();
    expect(h.shown()).toBe("fresh");
  });

  it("shows the read's answer when no commit was made", async () => {
    const h = harness(Promise.resolve("stored"));
    await flush();
    expect(h.shown()).toBe("stored");
  });
});
