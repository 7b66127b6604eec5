// The main window's notice of an available update, fed by the updater
// window through local storage.
import { useEffect, useState } from "react";
import { Download, X } from "lucide-react";
import { useI18n } from "../../../i18n";
import { readStored } from "../../../lib/storage";
import { BANNER_KEY } from "../api/updateFlow";

/** `onView` opens the updater window. */
export function UpdateBanner({ onView }: { onView: () => void }) {
  const { t } = useI18n();
  const [version, setVersion] = useState(() => readStored(BANNER_KEY) ?? "");
  const [dismissed, setDismissed] = useState<string | null>(null);
  useEffect(() => {
    const reread = () => setVersion(readStored(BANNER_KEY) ?? "");
    window.addEventListener("storage", reread);
    return () => window.removeEventListener("storage", reread);
  }, []);
  if (version === "" || version === dismissed) return null;
  return (
    <div className="update-banner" role="status" data-localized="true">
      <Download size={14} aria-hidden="true" />
      <span>{t("updateBannerText", { version })}</span>
      <button type="button" className="update-banner-view" onClick={onView}>
        {t("updateBannerView")}
      </button>
      <button
        type="button"
        className="update-banner-close"
        aria-label={t("updateBannerDismiss")}
        title={t("updateBannerDismiss")}
        onClick={() => setDismissed(version)}
      >
        <X size={12} />
      </button>
    </div>
  );
}
