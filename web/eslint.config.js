// The pages' lint rules. The patterns are relative to the repository's root, where
// scripts/check-style runs it: eslint -c web/eslint.config.js (a config named with -c takes
// its base path from the working directory, which lets it reach the tests beside web/).
import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

const panel = ['web/mgnt/src/**/*.{ts,tsx}', 'web/mgnt/*.ts', 'tests/web/mgnt/**/*.ts'];
// A leading underscore marks a name kept on purpose (a parameter a caller passes, a key left
// out of a rest object).
const unused = ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_' }];

// The panel's folders in layers, each using only itself and those below it: lib/ (helpers of
// no panel state), api/ (the one module that talks to the native side), the stores, the frame's
// hooks, the components (pieces of the frame and the page, which read stores and hooks), the
// features (flows more than one view shows; one flow may be made of others) and the views.
const LAYERS = ['lib', 'api', 'stores', 'hooks', 'components', 'features', 'views'];
const intoFolder = (name) => ({
  regex: `(^|/)${name}(/|$)`,
  message: `${name}/ is above this folder: lib, api, stores, hooks, components, features and views each import only those before them`,
});
const viewRule = 'a view is imported only by the router (App.tsx): move what views share to components/ or features/';
const intoViews = { regex: '(^|/)views(/|$)', message: viewRule };
const intoSiblingView = { regex: '^\\.\\./(?!\\.\\./)', message: viewRule };
// A feature is used through its folder's index.ts, so that its insides can change with it.
const entryRule = 'import a feature only through its entry (features/<name>/index.ts), not a file inside it';
const intoFeatureInsides = { regex: '(^|/)features/[^/]+/.', message: entryRule };
const intoSiblingFeatureInsides = { regex: '^\\.\\./(?!\\.\\./)[^/]+/.', message: entryRule };

function layerRules() {
  return LAYERS.filter((name) => name !== 'views').map((name, rank) => {
    const patterns = [...LAYERS.slice(rank + 1, -1).map(intoFolder), intoViews];
    if (name === 'features') patterns.push(intoSiblingFeatureInsides, intoFeatureInsides);
    return { files: [`web/mgnt/src/${name}/**/*.{ts,tsx}`], rules: { 'no-restricted-imports': ['error', { patterns }] } };
  });
}

export default tseslint.config(
  {
    // Generated from the command and event tables, and build outputs.
    ignores: ['web/mgnt/src/api/commands.gen.ts', 'web/shared/events.gen.*', '**/dist/**', '**/node_modules/**', 'build/**'],
  },
  {
    files: ['web/character/**/*.js', 'web/shared/**/*.js'],
    extends: [js.configs.recommended],
    languageOptions: { sourceType: 'module', globals: globals.browser },
    rules: { 'no-unused-vars': unused },
  },
  {
    // Runs as a classic script in the panel's head, before the bundle.
    files: ['web/mgnt/public/**/*.js'],
    extends: [js.configs.recommended],
    languageOptions: { sourceType: 'script', globals: globals.browser },
  },
  {
    // Test drivers run under Node and hand functions to the page, so both sets of names are real.
    files: ['tests/web/**/*.{js,mjs}'],
    extends: [js.configs.recommended],
    languageOptions: { sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
    rules: { 'no-unused-vars': unused },
  },
  {
    files: panel,
    extends: [tseslint.configs.recommended, reactHooks.configs.flat.recommended],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      '@typescript-eslint/no-unused-vars': unused,
      // A missing dependency is a stale value on screen; one left out on purpose says so
      // beside the array.
      'react-hooks/exhaustive-deps': 'error',
      // These come from the React Compiler's checks and flag patterns the panel uses on
      // purpose (a ref read for the current value, a reset in an effect); the panel is not
      // compiled by it, so they are shown, not failed.
      'react-hooks/refs': 'warn',
      'react-hooks/purity': 'warn',
      'react-hooks/set-state-in-effect': 'warn',
    },
  },
  // The views are the router's: only App.tsx composes them, so a view can change without
  // reaching into another. Nothing else is above them, and each folder below keeps its layer.
  ...layerRules(),
  {
    // From a view's own folder, "../" leads into a sibling: another view.
    files: ['web/mgnt/src/views/**/*.{ts,tsx}'],
    rules: { 'no-restricted-imports': ['error', { patterns: [intoViews, intoSiblingView, intoFeatureInsides] }] },
  },
  {
    // The start-up beside the router reaches the views only through it.
    files: ['web/mgnt/src/*.{ts,tsx}'],
    ignores: ['web/mgnt/src/App.tsx'],
    rules: { 'no-restricted-imports': ['error', { patterns: [intoViews, intoFeatureInsides] }] },
  },
  {
    // Tests reach into stand-in globals and stub replies whose shapes the test alone knows.
    files: ['tests/web/**/*.ts'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
);
