// The certificate panel: trust, export, replace or reset the local CA, and
// the guides for installing it on other devices and clients.
export { CertificatePanel, type CertificatePanelProps } from "./components/CertificatePanel";
export { CERTIFICATE_PANELS, certificatePanel, panelTitle, type CertificatePanelName } from "./installGuides";
