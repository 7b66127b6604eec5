// The certificate actions; each reads the status again once it succeeds.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { backend } from "../../../backend";
import { certificateQuery } from "./certificateQuery";

export type CertificateAction =
  { panel: "mac" } | { panel: "export"; directory: string } | { panel: "custom"; path: string } | { panel: "reset" };

function run(action: CertificateAction): Promise<unknown> {
  switch (action.panel) {
    case "mac":
      return backend.installCertificateOnMac();
    case "export":
      return backend.exportCertificate(action.directory);
    case "custom":
      return backend.importCustomCertificate(action.path);
    case "reset":
      return backend.resetCertificates();
  }
}

export function useCertificateAction() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: run,
    onSuccess: () => client.invalidateQueries({ queryKey: certificateQuery().queryKey }),
  });
}
