// The page's modules (ui/app), its helper scripts (ui/*.js), its build, its
// node tests and its browser tests. The page reaches the helper scripts only
// through window.
import globals from 'globals';

const rules = {
  'no-undef': 'error',
  'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', ignoreRestSiblings: true }],
  'no-redeclare': 'error',
  eqeqeq: ['error', 'always'],
  'no-unreachable': 'error',
};

// The bench's desktop probes (bench/page/*.js) are bodies of an async
// function the shell runs: read inside one, on their own lines.
const BODY_HEAD = '(async function () {';
const functionBody = {
  meta: { name: 'function-body' },
  preprocess: (text) => [BODY_HEAD + text + '\n})();\n'],
  postprocess: ([messages]) =>
    messages.map((message) =>
      message.line === 1 ? { ...message, column: Math.max(1, message.column - BODY_HEAD.length) } : message,
    ),
};

export default [
  // the desktop probes (tests/e2e/*.js) are function bodies the shell runs
  { ignores: ['build/**', 'node_modules/**', 'tests/e2e/*.js'] },
  {
    files: ['ui/app/**/*.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.browser } },
    rules,
  },
  {
    files: ['bench/page/*.js'],
    processor: functionBody,
    languageOptions: { ecmaVersion: 2024, sourceType: 'script', globals: { ...globals.browser, __KORVANTA_PAGE__: 'readonly' } },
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
  {
    // the browser tests: node, and the functions they run in the page
    files: ['tests/e2e/**/*.mjs'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.node, ...globals.browser, __KORVANTA_PAGE__: 'readonly' } },
    rules,
  },
];
