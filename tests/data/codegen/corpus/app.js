// A comment with a "string" and a `template ${inside}`
const re = /a[b\/]c/gi; let n = 0x1F + 3.5e-2;
async function f(a, {b = 'x\'y'}, ...rest) { return a?.b ?? `t${a + `inner ${b}`}`; }
class K extends Array { static #p = 1; get v() { return this.#p } }
if(n>2){for(let i=0;i<10;i++){console.log(i,"é😀")}}else{throw new Error('no')}
export default {k: [1,2,3], "quoted key": null, t: true};
