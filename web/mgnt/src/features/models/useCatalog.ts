// The maker's model catalogue for the form: loaded once, kept current by later fetches,
// and loaded again on request after a failure.
import { useEffect, useState } from 'react';
import { errorText } from '../../api/tolva';
import { loadCatalog, subscribeCatalog, type ModelCatalog } from './catalog';

export function useCatalog() {
  const [catalog, setCatalog] = useState<ModelCatalog | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);

  const load = () => {
    setLoading(true);
    setLoadError(null);
    loadCatalog()
      .then(
        (c) => setCatalog(c),
        (e) => setLoadError(errorText(e)),
      )
      .finally(() => setLoading(false));
  };
  useEffect(() => {
    load();
    return subscribeCatalog((c) => setCatalog(c));
  }, []);

  return { catalog, loading, loadError, load };
}
