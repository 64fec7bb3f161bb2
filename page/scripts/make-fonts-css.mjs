// Writes src/fonts.css from the fontsource packages: woff2 files only (the web views all read
// woff2, so the woff fallbacks would only bloat the embedded page), under the family names the
// page's style sheet uses. Run after upgrading either font package.
import fs from 'node:fs';
import path from 'node:path';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const out = ['/* Written by scripts/make-fonts-css.mjs; do not edit by hand. */'];

function take(cssFile, family, pkgDir) {
  const css = fs.readFileSync(path.join(root, 'node_modules', pkgDir, cssFile), 'utf8');
  for (const block of css.match(/@font-face\s*{[^}]*}/g) ?? []) {
    const get = (key) => (block.match(new RegExp(key + ':\\s*([^;]+);')) ?? [])[1];
    const file = block.match(/url\(\.\/files\/([^)]+\.woff2)\)/)[1];
    out.push(`@font-face {
  font-family: '${family}';
  font-style: ${get('font-style')};
  font-display: swap;
  font-weight: ${get('font-weight')};
  src: url('../node_modules/${pkgDir}/files/${file}') format('woff2');
  unicode-range: ${get('unicode-range')};
}`);
  }
}

take('wght.css', 'InterVariable', '@fontsource-variable/inter');
take('wght-italic.css', 'InterVariable', '@fontsource-variable/inter');
for (const weight of [400, 500, 600]) take(`${weight}.css`, 'JetBrains Mono', '@fontsource/jetbrains-mono');
fs.writeFileSync(path.join(root, 'src/fonts.css'), out.join('\n\n') + '\n');
