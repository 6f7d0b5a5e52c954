#!/usr/bin/env node
// Evaluates a grammar written in the grammar DSL and prints it as grammar JSON, which the C++
// table generator reads. Usage: node dsl.js path/to/grammar.js > grammar.json
'use strict';
const path = require('path');

function normalize(value) {
  if (typeof value === 'string') return { type: 'STRING', value };
  if (value instanceof RegExp) {
    return { type: 'PATTERN', value: value.source, flags: value.flags.replace(/[gyu]/g, '') };
  }
  if (value === undefined || value === null) throw new Error('undefined rule: check the rule names');
  if (typeof value.type !== 'string') throw new Error('not a rule: ' + JSON.stringify(value));
  return value;
}

function blank() { return { type: 'BLANK' }; }
function seq(...members) { return { type: 'SEQ', members: members.map(normalize) }; }
function choice(...members) { return { type: 'CHOICE', members: members.map(normalize) }; }
function optional(rule) { return choice(rule, blank()); }
function repeat(rule) { return { type: 'REPEAT', content: normalize(rule) }; }
function repeat1(rule) { return { type: 'REPEAT1', content: normalize(rule) }; }
function precRule(type, value, rule) {
  if (rule === undefined) { rule = value; value = 0; }
  return { type, value, content: normalize(rule) };
}
function prec(value, rule) { return precRule('PREC', value, rule); }
prec.left = (value, rule) => precRule('PREC_LEFT', value, rule);
prec.right = (value, rule) => precRule('PREC_RIGHT', value, rule);
prec.dynamic = (value, rule) => precRule('PREC_DYNAMIC', value, rule);
function token(rule) { return { type: 'TOKEN', content: normalize(rule) }; }
token.immediate = (rule) => ({ type: 'IMMEDIATE_TOKEN', content: normalize(rule) });
function alias(rule, value) {
  const content = normalize(rule);
  if (typeof value === 'string') return { type: 'ALIAS', content, named: false, value };
  if (value && value.type === 'SYMBOL') return { type: 'ALIAS', content, named: true, value: value.name };
  throw new Error('alias target must be a string or a $.name');
}
function field(name, rule) { return { type: 'FIELD', name, content: normalize(rule) }; }
function sym(name) { return { type: 'SYMBOL', name }; }

const symbols = new Proxy({}, { get: (_, name) => sym(String(name)) });

function grammar(base, options) {
  if (options === undefined) { options = base; base = null; }
  // A map, so that rule names such as "constructor" never meet Object's own properties.
  const rules = new Map(base ? base.grammar.rulesSource : []);
  const result = {
    name: options.name || (base && base.grammar.name),
    rules: {},
    extras: [{ type: 'PATTERN', value: '\\s', flags: '' }],
    externals: [],
    conflicts: [],
    precedences: [],
    inline: [],
    supertypes: [],
    word: null,
  };
  if (typeof result.name !== 'string' || !/^[a-zA-Z_]\w*$/.test(result.name)) {
    throw new Error('grammar needs a name made of letters, digits and "_"');
  }
  for (const [name, fn] of Object.entries(options.rules || {})) {
    if (typeof fn !== 'function') throw new Error(`rule ${name} must be a function`);
    rules.set(name, { fn, previous: rules.get(name) });
  }
  for (const [name, entry] of rules) {
    const previous = entry.previous ? entry.previous.fn.call(symbols, symbols) : undefined;
    result.rules[name] = normalize(entry.fn.call(symbols, symbols, previous));
  }
  const list = (key) => (options[key] ? options[key].call(symbols, symbols) : []);
  if (options.extras) result.extras = list('extras').map(normalize);
  result.externals = list('externals').map(normalize);
  result.conflicts = list('conflicts').map((set) => set.map((s) => normalize(s).name));
  result.precedences = list('precedences').map((level) => level.map(normalize));
  result.inline = list('inline').map((s) => normalize(s).name);
  result.supertypes = list('supertypes').map((s) => normalize(s).name);
  if (options.word) result.word = normalize(options.word.call(symbols, symbols)).name;
  Object.defineProperty(result, 'rulesSource', { value: rules, enumerable: false });
  return { grammar: result };
}

Object.assign(global, { grammar, seq, choice, optional, repeat, repeat1, prec, token, alias, field, blank });

const file = process.argv[2];
if (!file) {
  process.stderr.write('usage: dsl.js grammar.js\n');
  process.exit(2);
}
try {
  const exported = require(path.resolve(file));
  process.stdout.write(JSON.stringify(exported.grammar, null, 2) + '\n');
} catch (error) {
  process.stderr.write(`${file}: ${error.message}\n`);
  process.exit(1);
}
