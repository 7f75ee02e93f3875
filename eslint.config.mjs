// The page's modules (ui/app), its helper scripts (ui/*.js), its build and
// its node tests. The page reaches the helper scripts only through window.
import globals from 'globals';

const rules = {
  'no-undef': 'error',
  'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', ignoreRestSiblings: true }],
  'no-redeclare': 'error',
  eqeqeq: ['error', 'always'],
};

export default [
  { ignores: ['build/**', 'node_modules/**'] },
  {
    files: ['ui/app/**/*.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.browser } },
    rules,
  },
  {
    files: ['ui/*.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'script', globals: { ...globals.browser, module: 'readonly' } },
    rules,
  },
  {
    files: ['tools/page-build/**/*.mjs', 'tests/page/**/*.mjs', 'eslint.config.mjs'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.node } },
    rules,
  },
];
