// The root certificate's status, read every second while the certificate
// panel is shown so that a trust made elsewhere shows up on its own.
import { queryOptions, useQuery } from "@tanstack/react-query";
import { backend } from "../../../backend";

export const certificateQuery = () =>
  queryOptions({
    queryKey: ["certificate"] as const,
    queryFn: () => backend.certificateStatus(),
    refetchInterval: 1000,
  });

export const useCertificateStatus = () => useQuery(certificateQuery());
