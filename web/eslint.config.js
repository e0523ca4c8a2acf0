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

const viewRule = 'a view is imported only by the router (App.tsx): move what views share to components/ or features/';
const intoViews = { regex: '(^|/)views(/|$)', message: viewRule };
const intoSiblingView = { regex: '^\\.\\./(?!\\.\\./)', message: viewRule };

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
  {
    // The views are the router's: only App.tsx composes them. What more than one view needs
    // lives in components/ (pieces of the frame and the page) or features/ (a flow with its
    // own logic, such as the model form), so a view can change without reaching into another.
    files: ['web/mgnt/src/**/*.{ts,tsx}'],
    ignores: ['web/mgnt/src/App.tsx'],
    rules: { 'no-restricted-imports': ['error', { patterns: [intoViews] }] },
  },
  {
    // From a view's own folder, "../" leads into a sibling: another view.
    files: ['web/mgnt/src/views/*/*.{ts,tsx}'],
    rules: { 'no-restricted-imports': ['error', { patterns: [intoViews, intoSiblingView] }] },
  },
  {
    // Tests reach into stand-in globals and stub replies whose shapes the test alone knows.
    files: ['tests/web/**/*.ts'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
);
