// Fields, aliases, inherited fields of hidden rules, supertypes, inline rules and immediate tokens.
module.exports = grammar({
  name: 'shapes',
  supertypes: $ => [$._value],
  inline: $ => [$._entry],
  extras: $ => [/\s/],
  rules: {
    document: $ => repeat(choice($._entry, ',')),
    _entry: $ => choice($.pair, $.call, $.range),
    pair: $ => seq(field('key', alias($.identifier, $.key)), ':', field('value', $._value)),
    _value: $ => choice($.number, $.percentage, $.string, $.list, alias($.identifier, $.reference)),
    list: $ => seq('[', optional(seq(field('item', $._value), repeat(seq(',', field('item', $._value))))), ']'),
    call: $ => seq(field('function', $.identifier), $._arguments),
    _arguments: $ => seq('(', optional(seq(field('argument', $._value), repeat(seq(',', field('argument', $._value))))), ')'),
    range: $ => seq('@', field('low', $.number), alias(seq('..', $.number), $.upper)),
    percentage: $ => seq($.number, token.immediate('%')),
    string: $ => seq('"', repeat(choice(alias(/[^"\\]+/, $.text), $.escape)), token.immediate('"')),
    escape: $ => token.immediate(/\\./),
    number: $ => /\d+/,
    identifier: $ => /[a-z]+/,
  }
});
