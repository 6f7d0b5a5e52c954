// Keywords are captured by the word token: "iffy" stays an identifier, and "end" is a keyword
// only where the parser can take it.
module.exports = grammar({
  name: 'keywords',
  word: $ => $.identifier,
  rules: {
    program: $ => repeat($._statement),
    _statement: $ => choice($.let, $.if, $.call),
    let: $ => seq(token(prec(1, 'let')), field('name', $.identifier), '=', field('value', $._expression)),
    if: $ => seq('if', field('condition', $._expression), 'then', repeat($._statement),
      optional(seq('else', repeat($._statement))), 'end'),
    call: $ => seq(field('function', $.identifier), '(', optional($._expression), ')'),
    _expression: $ => choice($.identifier, $.number, $.true, $.end_marker),
    end_marker: $ => seq('@', $.identifier),
    true: $ => 'true',
    number: $ => /\d+/,
    identifier: $ => /[\p{Ll}_][\p{L}\p{Nd}_]*/,
  }
});
