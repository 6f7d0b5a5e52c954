// "a * b;" is a declaration of a pointer or a product: both parses are kept, and the dynamic
// precedence of the declaration decides.
module.exports = grammar({
  name: 'conflicts',
  conflicts: $ => [[$.type, $._expression]],
  rules: {
    program: $ => repeat($._statement),
    _statement: $ => choice($.declaration, $.expression_statement),
    declaration: $ => prec.dynamic(1, seq(field('type', $.type), field('name', $.identifier), ';')),
    expression_statement: $ => seq($._expression, ';'),
    type: $ => seq($.identifier, repeat('*')),
    _expression: $ => choice($.identifier, $.product, $.sum),
    product: $ => prec.left(2, seq($._expression, '*', $._expression)),
    sum: $ => prec.left(1, seq($._expression, '+', $._expression)),
    identifier: $ => /[a-z]+/,
  }
});
