// Lint rules of the front end. Beyond the recommended sets: React's hook rules, and the rules that
// keep the page contract typed: pages reach the back end only through the operation table of
// src/core/api.ts, never by naming a command in a string.

import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

// A call of the untyped command entry points: only the page's command layer may make one.
const stringCommandCalls = [
  {
    selector: 'CallExpression[callee.name=/^(invoke|invokeCommand|startJob)$/]',
    message: 'Call back-end commands through the typed `api` of src/core/api.ts.',
  },
  {
    selector: 'CallExpression[callee.property.name=/^(invoke|invokeCommand|startJob)$/]',
    message: 'Call back-end commands through the typed `api` of src/core/api.ts.',
  },
];

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'src/core/langTables/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: { globals: globals.browser },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      // The two rules of hooks; the compiler-oriented rules of the plugin's newer presets are not
      // turned on.
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_' },
      ],
      'no-restricted-syntax': ['error', ...stringCommandCalls],
    },
  },
  {
    // The command layer itself, the page interface under it, and the tests that drive them.
    files: ['src/core/api.ts', 'src/core/langStart.ts', 'src/shell/**', 'src/**/*.test.ts'],
    rules: { 'no-restricted-syntax': 'off' },
  },
  {
    files: ['e2e/**/*.mjs', 'eslint.config.js', 'vite.config.ts'],
    // The end-to-end tests run in Node and hand functions to the page, which run in its window.
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
