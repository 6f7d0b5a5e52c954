// Not a usable grammar: "a - b - c" can group either way and nothing says which.
module.exports = grammar({
  name: 'ambiguous',
  rules: {
    program: $ => $._expression,
    _expression: $ => choice($.difference, $.identifier),
    difference: $ => seq($._expression, '-', $._expression),
    identifier: $ => /[a-z]+/,
  }
});
