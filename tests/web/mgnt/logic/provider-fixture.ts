import type { Provider } from '@mgnt/features/models/catalog';

// A catalogue provider with nothing in it but what a case sets.
export const provider = (over: Partial<Provider>): Provider => ({
  id: 'p',
  name: 'P',
  tagline: '',
  icon: { type: 'abbr', text: 'P', color: '#000' },
  api: 'openai-completions',
  auth: { type: 'api_key', envVars: [], placeholder: '', tip: '', url: '' },
  endpoints: [],
  models: [],
  ...over,
});
