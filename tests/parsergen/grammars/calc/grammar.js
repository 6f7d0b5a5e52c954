module.exports = grammar({
  name: 'calc',
  extras: $ => [/\s/, $.comment],
  rules: {
    program: $ => repeat($._statement),
    _statement: $ => seq($._expression, ';'),
    _expression: $ => choice($.number, $.identifier, $.binary, $.unary, $.parenthesized),
    binary: $ => choice(
      prec.left(1, seq(field('left', $._expression), field('operator', choice('+', '-')), field('right', $._expression))),
      prec.left(2, seq(field('left', $._expression), field('operator', choice('*', '/')), field('right', $._expression))),
      prec.right(3, seq(field('left', $._expression), field('operator', '^'), field('right', $._expression))),
    ),
    unary: $ => prec(4, seq('-', $._expression)),
    parenthesized: $ => seq('(', $._expression, ')'),
    number: $ => /\d+(\.\d+)?/,
    identifier: $ => /[a-z_]\w*/,
    comment: $ => token(seq('#', /.*/)),
  }
});
