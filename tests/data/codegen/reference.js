// Runs the pinned Prism and js-beautify scripts under node, the way the application loads
// them (a plain "window" object), and prints for each corpus file the beautified text and
// the highlighted pieces as [text, class-or-null]. Usage: node reference.js <node_modules> <file:lang>...
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const modules = process.argv[2];
const load = (files) => {
    const sandbox = { window: {} };
    vm.createContext(sandbox);
    for (const f of files) vm.runInContext(fs.readFileSync(path.join(modules, f), 'utf8'), sandbox);
    return sandbox.window;
};
const beautifier = load(['js-beautify/js/lib/beautify.js', 'js-beautify/js/lib/beautify-html.js',
                         'js-beautify/js/lib/beautify-css.js']);
const prism = load(['prismjs/prism.js']).Prism;

const grammar = { js: 'javascript', css: 'css', markup: 'markup' };
const format = { js: beautifier.js_beautify, css: beautifier.css_beautify, markup: beautifier.html_beautify };

function pieces(tokens, cls, out) {
    for (const t of tokens) {
        if (typeof t === 'string') { if (t.length) out.push([t, cls]); continue; }
        if (t === null || typeof t !== 'object' || Array.isArray(t)) continue;
        const inner = typeof t.type === 'string' ? t.type : cls;
        if (Array.isArray(t.content)) pieces(t.content, inner, out);
        else if (typeof t.content === 'string' && t.content.length) out.push([t.content, inner]);
    }
    return out;
}

const results = {};
for (const arg of process.argv.slice(3)) {
    const [file, lang] = arg.split(':');
    const code = fs.readFileSync(file, 'utf8');
    results[path.basename(file)] = {
        formatted: format[lang](code),
        highlighted: pieces(prism.tokenize(code, prism.languages[grammar[lang]]), null, []),
    };
}
process.stdout.write(JSON.stringify(results));
